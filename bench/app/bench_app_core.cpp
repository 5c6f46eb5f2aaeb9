// Hand-run figures of the application core:
//  - KnockLatency: AppData::execute_task on the main thread until the knock's
//    datagram arrives on a local UDP listener (real pool, bridge, client).
//  - FiftyNodesClosedPorts: 50 nodes of 2 closed local ports each, all opened
//    at once; time until every port shows a result, plus the longest time
//    the main thread spent inside one model operation (its longest stall).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "app_data.h"
#include "bridge.h"
#include "config.h"

using namespace ziruduz;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Binds a UDP socket to loopback port 0 so the kernel picks a free port, reads that port back
// through getsockname into port, and returns the still-open socket for the benchmark to poll and
// read.
int udp_listener(std::uint16_t &port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Same port-0 bind on a TCP socket, but the socket is closed without ever listening, so nothing
// listens on the returned loopback port at the moment it is returned.
std::uint16_t closed_port()
{
    std::uint16_t port = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// "a2V5..." style keys: 32 and 64 bytes of fixed letters, Base64-encoded.
const char *kKeyB64 = "a2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2s=";
const char *kHmacB64 =
    "aGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaGhoaA==";

// mkdtemp replaces the XXXXXX with a unique suffix; both HOME and USERPROFILE point at the new
// directory so a lookup of the home through either variable sees this rc; the caller removes the
// directory.
std::string home_with(const std::string &rc)
{
    char tmpl[] = "/tmp/ziruduz-bench-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::ofstream(dir + "/.ziradova") << rc;
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("USERPROFILE", dir.c_str(), 1);
    return dir;
}

// One rc section per node: its knocks go to the loopback listener's UDP port, and every node
// shares the same key pair.
std::string stanza(const std::string &name, std::uint16_t udp_port, const std::string &access)
{
    return "[" + name + "]\nSPA_SERVER 127.0.0.1\nSPA_SERVER_PORT " + std::to_string(udp_port) +
           "\nSPA_SERVER_PROTO udp\nALLOW_IP 10.0.0.1\nACCESS " + access + "\nKEY_BASE64 " +
           kKeyB64 + "\nHMAC_KEY_BASE64 " + kHmacB64 + "\nUSE_HMAC Y\n";
}

// The main thread's inbox: what the toolkit's queued invocation would be.
class Inbox {
public:
    // The sink may be called from any thread; each tag is queued under the mutex and one waiter in
    // take is woken.
    ActionSink sink()
    {
        return [this](TaskTag t) {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back(t);
            cv_.notify_one();
        };
    }
    // Waits at most limit and hands out the oldest tag; false on timeout, which is what ends the
    // drain loops below.
    bool take(TaskTag &out, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(m_);
        if (!cv_.wait_for(g, limit, [&] { return !q_.empty(); }))
            return false;
        out = q_.front();
        q_.pop_front();
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<TaskTag> q_;
};

void KnockLatency(benchmark::State &state)
{
    std::uint16_t port = 0;
    int fd = udp_listener(port);
    std::string home = home_with(stanza("web", port, "tcp/22"));
    Inbox inbox;
    AppData data(inbox.sink());
    data.nodes = Node::from_config(*Config::parse_file(home + "/.ziradova"));
    data.nodes[0].ports.clear(); // the knock alone
    char buf[2048];
    for (auto _ : state) {
        // The clock starts before execute_task and stops as soon as poll reports the datagram, so
        // the recv below is outside the figure.
        auto start = Clock::now();
        data.execute_task(0);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) {
            state.SkipWithError("no datagram");
            break;
        }
        auto elapsed = Clock::now() - start;
        (void)::recv(fd, buf, sizeof buf, 0);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        TaskTag t;
        // Handles queued actions until running clears, so the next iteration starts with no task
        // in flight; 5 s without a tag also ends the wait.
        while (data.running && inbox.take(t, std::chrono::seconds(5)))
            data.handle_action(t);
    }
    ::close(fd);
    fs::remove_all(home);
}
BENCHMARK(KnockLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void FiftyNodesClosedPorts(benchmark::State &state)
{
    std::uint16_t port = 0;
    int fd = udp_listener(port);
    std::string rc;
    // 50 sections of 2 ports each, so pending starts at 100 in every iteration.
    for (int i = 0; i < 50; ++i)
        rc += stanza("n" + std::to_string(i), port,
                     "tcp/" + std::to_string(closed_port()) + ",tcp/" +
                         std::to_string(closed_port()));
    std::string home = home_with(rc);
    Inbox inbox;
    AppData data(inbox.sink());
    // Parsed once; copying it into data.nodes at the top of each iteration gives every run the
    // same fresh nodes.
    const auto read = Node::from_config(*Config::parse_file(home + "/.ziradova"));
    double longest_stall_us = 0;
    for (auto _ : state) {
        data.nodes = read;
        std::size_t pending = 0;
        for (const auto &n : data.nodes)
            pending += n.ports.size();
        // Every main-thread call into AppData goes through here, and longest_stall_us keeps the
        // maximum over all iterations, not per iteration.
        auto timed = [&](auto &&op) {
            auto t0 = Clock::now();
            op();
            longest_stall_us =
                std::max(longest_stall_us,
                         std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        };
        auto start = Clock::now();
        for (std::uint64_t i = 0; i < data.nodes.size(); ++i)
            timed([&] { data.execute_task(i); });
        TaskTag t;
        // Keeps handling until every port has a result and running has cleared; 30 s without a tag
        // ends the loop anyway.
        while ((pending > 0 || data.running) && inbox.take(t, std::chrono::seconds(30))) {
            // Each CheckHealth tag is counted as one port's result.
            if (std::holds_alternative<CheckHealth>(t))
                --pending;
            timed([&] { data.handle_action(t); });
            // The find makes all_ports_ms hold the first iteration's value only, since counters
            // persist across iterations.
            if (pending == 0 && state.counters.find("all_ports_ms") == state.counters.end())
                state.counters["all_ports_ms"] =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Drain the knocks' datagrams.
        char buf[2048];
        pollfd p{fd, POLLIN, 0};
        // Timeout 0 reads until the socket is empty, so this iteration's datagrams do not pile up
        // in the listener for the next.
        while (::poll(&p, 1, 0) == 1)
            (void)::recv(fd, buf, sizeof buf, 0);
    }
    state.counters["longest_stall_us"] = longest_stall_us;
    ::close(fd);
    fs::remove_all(home);
}
BENCHMARK(FiftyNodesClosedPorts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
