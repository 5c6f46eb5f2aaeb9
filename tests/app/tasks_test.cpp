/*
 * Tests the bridge that turns a node into the client's argument vector, along with home_dir, the
 * work built by make_health_check_task and make_recheck_task, and end_process. The bridge tests
 * pass watching_client, which records in the global g_seen what it received and returns 7. A test
 * can therefore see both the words handed over and that the client's status comes back unchanged.
 * Task tests run the work objects directly with a recording sink and a fake probe. The pool tests
 * use a real WorkerPool against local ports from the net fixtures.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "process_end.h"
#include "fakes.h"
#include "net_fixtures.h"
#include "tasks.h"

using namespace ziruduz;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What the bridge handed the client on the last call.
struct SeenCall {
    // Stays -1 until the client is called, so an unchanged value shows the bridge never reached
    // it.
    int argc = -1;
    std::vector<std::string> words;
    // Whether argv[argc] was null, the terminator a C argument vector must end with.
    bool null_after = false;
    int calls = 0;
};
// Global and lasting across tests, so each bridge test resets it before use.
SeenCall g_seen;

int watching_client(int argc, char **argv)
{
    ++g_seen.calls;
    g_seen.argc = argc;
    g_seen.words.clear();
    for (int i = 0; i < argc; ++i)
        g_seen.words.emplace_back(argv[i]);
    // Reads argv[argc], which is in bounds only if the bridge built a vector of argc + 1 entries.
    g_seen.null_after = argv[argc] == nullptr;
    return 7;
}

} // namespace

// The empty name and the name containing a space each arrive as one word after -n. The name is
// neither dropped nor split, and argc stays 3.
TEST(Bridge, KnockArgumentVector)
{
    g_seen = {};
    const char *names[] = {"web", "", "two words", "caf\xC3\xA9"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        Node n;
        n.name = name;
        EXPECT_EQ(call_dozeri_command_by_node(n, &watching_client), 7);
        EXPECT_EQ(g_seen.argc, 3);
        EXPECT_EQ(g_seen.words, (std::vector<std::string>{"dozeri", "-n", name}));
        EXPECT_TRUE(g_seen.null_after);
    }
}

// std::string keeps the embedded NUL, but as a C string the name would stop after two characters.
// The bridge therefore returns kArgumentsNotConvertible and writes a stderr message naming NUL,
// without calling the client.
TEST(Bridge, NameWithNulByteIsNotPassedToTheClient)
{
    g_seen = {};
    Node n;
    n.name = std::string("we\0b", 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_dozeri_command_by_node(n, &watching_client), kArgumentsNotConvertible);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_NE(err.find("NUL"), std::string::npos) << err;

    // The knock task still reports its end, so the next knock can start.
    testing_support::RecordingSink sink;
    Work w = make_knock_task(
        n, [](const Node &node) { return call_dozeri_command_by_node(node, &watching_client); },
        sink.sink());
    testing::internal::CaptureStderr();
    // The knock runs with tag 4; the failing bridge still yields an end report carrying that same
    // tag.
    w(CallZiruduZommand{4});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sink.posted(), (std::vector<TaskTag>{CallZiruduZommand{4}}));
}

TEST(Bridge, HomeDirWithoutProfileEndsTheProgram)
{
    // Pool workers of other tests are alive: re-execute instead of forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // home_dir ends the process with status 101 and the quoted message when neither USERPROFILE
    // nor HOME is set, and also for a USERPROFILE value it rejects. Environment changes inside
    // EXPECT_EXIT happen only in the child.
    EXPECT_EXIT(
        {
            ::unsetenv("USERPROFILE");
            ::unsetenv("HOME");
            (void)home_dir();
        },
        testing::ExitedWithCode(101), "Unable to determine USERPROFILE directory: ");
    EXPECT_EXIT(
        {
            ::setenv("USERPROFILE", "/home/caf\xE9", 1);
            (void)home_dir();
        },
        testing::ExitedWithCode(101), "Unable to determine USERPROFILE directory: ");
    ::setenv("USERPROFILE", "/tmp/profile", 1);
    // With USERPROFILE set to a plain path, home_dir returns it unchanged; it is unset afterwards
    // so later tests do not inherit it.
    EXPECT_EQ(home_dir(), "/tmp/profile");
    ::unsetenv("USERPROFILE");
}

// The task probes the host at the PortDetail's port once. It then posts a CheckHealth with the
// node and port indices given to make_health_check_task, and the probe's state in place of the
// Silent in the work's tag.
TEST(Tasks, HealthCheckPostsItsResultOnce)
{
    testing_support::RecordingSink sink;
    std::vector<std::string> probed;
    Work w = make_health_check_task(
        "srv", PortDetail{53, PortState::Connecting, PortProtoType::Udp}, 2, 1,
        [&](const std::string &h, std::uint64_t p) {
            probed.push_back(h + ":" + std::to_string(p));
            return PortState::Connected;
        },
        sink.sink());
    w(CheckHealth{2, 1, PortState::Silent});
    EXPECT_EQ(probed, std::vector<std::string>{"srv:53"});
    EXPECT_EQ(sink.posted(), (std::vector<TaskTag>{CheckHealth{2, 1, PortState::Connected}}));
}

// make_recheck_task holds back its post until at least 200 ms after the work began. A probe of 0
// or 100 ms is padded to that floor, while a 500 ms probe already passes it; each case posts
// exactly one result.
TEST(Tasks, RecheckResultNoSoonerThanTheFloor)
{
    struct Case {
        const char *what;
        std::chrono::milliseconds probe_time;
        std::chrono::milliseconds at_least;
    };
    // Lower bounds only: a loaded machine may always take longer.
    const Case cases[] = {
        {"probe that fails at once", 0ms, 200ms},
        {"probe of 100 ms", 100ms, 200ms},
        {"probe longer than the floor", 500ms, 500ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::RecordingSink sink;
        Clock::time_point posted_at;
        Work w = make_recheck_task(
            "h", PortDetail{1, PortState::Connecting, PortProtoType::Tcp}, 0, 0,
            [&](const std::string &, std::uint64_t) {
                std::this_thread::sleep_for(c.probe_time);
                return PortState::Disconnected;
            },
            [&](TaskTag t) {
                posted_at = Clock::now();
                sink.sink()(t);
            });
        auto start = Clock::now();
        w(CheckHealth{0, 0, PortState::Silent});
        auto elapsed = posted_at - start;
        EXPECT_GE(elapsed, c.at_least);
        EXPECT_EQ(sink.posted().size(), 1u);
    }
}

TEST(Tasks, RecheckOfAClosedPortThroughThePool)
{
    // The real probe fails at once on a closed port; the result still waits
    // out the floor, measured from the main thread's request.
    testing_support::RecordingSink sink;
    AppData data(sink.sink(), std::make_shared<WorkerPool>(1));
    data.nodes.push_back(testing_support::make_node("n", 1));
    data.nodes[0].ports[0].port = testing_support::closed_port();
    auto start = Clock::now();
    // The port is marked Connecting at once on the calling thread; the one-worker pool then runs
    // the re-check, and wait_for_count allows up to 3000 for its single post.
    data.execute_check_health_row(0, 0);
    EXPECT_EQ(data.nodes[0].ports[0].state, PortState::Connecting);
    ASSERT_TRUE(sink.wait_for_count(1, 3000));
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 200ms);
    EXPECT_EQ(sink.posted(), (std::vector<TaskTag>{CheckHealth{0, 0, PortState::Disconnected}}));
    // Applying the posted tags is what stores the result; until then the port stays Connecting.
    data.handle_actions(std::span<const TaskTag>(sink.posted()));
    EXPECT_EQ(data.nodes[0].ports[0].state, PortState::Disconnected);
}

// Three ports: one listening, one closed, and one declared Udp on the listening port. Four posts
// are awaited: three check results plus the knock's end report. After they are applied, no knock
// is running.
TEST(Tasks, NodeChecksThroughThePoolAgainstLocalPorts)
{
    testing_support::TcpListener open;
    testing_support::RecordingSink sink;
    AppData data(sink.sink(), std::make_shared<WorkerPool>(), [](const Node &) { return 0; });
    Node n = testing_support::make_node("n", 3);
    n.ports[0].port = open.port();
    n.ports[1].port = testing_support::closed_port();
    n.ports[2] = PortDetail{open.port(), PortState::Silent, PortProtoType::Udp}; // probed over TCP
    data.nodes.push_back(n);
    data.execute_task(0);
    ASSERT_TRUE(sink.wait_for_count(4, 5000));
    data.handle_actions(std::span<const TaskTag>(sink.posted()));
    EXPECT_EQ(data.nodes[0].ports[0].state, PortState::Connected);
    EXPECT_EQ(data.nodes[0].ports[1].state, PortState::Disconnected);
    EXPECT_EQ(data.nodes[0].ports[2].state, PortState::Connected);
    EXPECT_FALSE(data.running);
}

// end_process(0) ends the whole process with status 0 while the only worker still sleeps inside a
// ten-second task. Text written to stderr just before is still in the child's output.
TEST(ProcessEnd, EndsWithTheStatusWhileAWorkerIsBusyAndKeepsWhatWasWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto pool = std::make_shared<WorkerPool>(1);
            pool->add(CallZiruduZommand{0},
                      [](const TaskTag &) { std::this_thread::sleep_for(10s); });
            std::this_thread::sleep_for(100ms); // the worker is inside its task
            std::fputs("flushed before the end", stderr);
            end_process(0);
        },
        testing::ExitedWithCode(0), "flushed before the end");
}
