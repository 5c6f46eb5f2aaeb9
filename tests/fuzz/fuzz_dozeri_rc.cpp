// Drives one test-mode knock through dozeri_command with the input as the rc
// file. The command line fixes everything that could reach outside the
// process: test mode (nothing is sent), an explicit allow address (no
// external-address lookup, no download program), keys on the command line
// (never a console prompt), no saved-arguments file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "dozeri.h"
#include "fuzz_input.h"
#include "fuzz_sandbox.h"

namespace {
std::string rc_path;

bool init_home()
{
    const std::string dir = fuzz::scratch_dir("dozeri-rc");
    if (dir.empty())
        return false;
    setenv("HOME", dir.c_str(), 1);
    setenv("USERPROFILE", dir.c_str(), 1);
    rc_path = dir + "/.ziradova";
    return fuzz::quiet_stdout();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = init_home();
    if (!ready)
        return 0;
    if (!fuzz::write_file(rc_path, {reinterpret_cast<const char *>(data), size}))
        return 0;

    char a0[] = "dozeri", a1[] = "-n", a2[] = "fz", a3[] = "-T", a4[] = "--no-save-args",
         a5[] = "-a", a6[] = "10.0.0.1", a7[] = "--key-rijndael", a8[] = "fuzz-key",
         a9[] = "--key-hmac", a10[] = "fuzz-hmac-key";
    char *argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, nullptr};
    (void)dozeri_command(11, argv);
    return 0;
}
