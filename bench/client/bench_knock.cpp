// CPU time of one complete test-mode knock through dozeri_command: options,
// the rc stanza, the saved-arguments file, message, keys, finalisation, the
// test-mode decode. Target: under 2 ms of CPU per knock.
//
// The whole process, by hand:
//   d=$(mktemp -d)
//   printf '[web1]\nSPA_SERVER 127.0.0.1\nALLOW_IP 10.1.2.3\nACCESS tcp/22\nKEY k1\nHMAC_KEY h1\n' > $d/.ziradova
//   HOME=$d USERPROFILE=$d hyperfine -N --warmup 20 'build/bin/dozeri -T -n web1'
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "dozeri.h"

namespace {

struct bench_home {
    std::string dir;
    bench_home()
    {
        char tmpl[] = "/tmp/bench-knock-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("HOME", dir.c_str(), 1);
        setenv("USERPROFILE", dir.c_str(), 1);
        std::FILE *f = std::fopen((dir + "/.ziradova").c_str(), "w");
        std::fputs("[default]\nVERBOSE 0\n\n[web1]\nSPA_SERVER 127.0.0.1\n"
                   "ALLOW_IP 10.1.2.3\nACCESS tcp/22\nKEY secretkey1\n"
                   "HMAC_KEY hmacsecret2\nFW_TIMEOUT 30\n",
                   f);
        std::fclose(f);
    }
    ~bench_home()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        int rc = std::system(cmd.c_str());
        (void)rc;
    }
};

void BM_TestModeKnock(benchmark::State &state)
{
    bench_home home;
    // The echo and the dump are written on every knock; keep them off the
    // terminal but in the measurement, and give the reporter its stdout back.
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    if (saved_stdout < 0 || devnull < 0) {
        state.SkipWithError("no /dev/null");
        return;
    }
    dup2(devnull, STDOUT_FILENO);
    char a0[] = "dozeri", a1[] = "-n", a2[] = "web1", a3[] = "-T";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    for (auto _ : state) {
        int rc = dozeri_command(4, argv);
        if (rc != 0) {
            state.SkipWithError("knock failed");
            break;
        }
        benchmark::DoNotOptimize(rc);
    }
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(devnull);
}
BENCHMARK(BM_TestModeKnock)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
