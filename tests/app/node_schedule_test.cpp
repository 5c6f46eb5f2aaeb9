/*
 * Drives NodeSchedule against fake timers, a recording pool and a captured Qt log. The tests check
 * the log lines, timer start and stop events, queued knocks and opened flags produced by
 * set_opened, handle_startup and handle_timer. Each table case gets a fresh Fixture of three
 * port-less nodes, so no state carries over between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "log_capture.h"
#include "node_schedule.h"

using namespace ziruduz;
using testing_support::LogCapture;
using testing_support::make_node;
using testing_support::RecordingPool;

namespace {

// Hands out ids 1, 2, 3 and so on, and records each start as "start <id> <whole seconds>", so a
// 55-second interval gives "start 1 55". stop only records the id.
class FakeTimers : public TimerHost {
public:
    TimerId start_interval(double seconds) override
    {
        events.push_back("start " + std::to_string(next) + " " + std::to_string(int(seconds)));
        return next++;
    }
    void stop(TimerId id) override { events.push_back("stop " + std::to_string(id)); }
    std::vector<std::string> events;
    TimerId next = 1;
};

struct Fixture {
    std::shared_ptr<RecordingPool> pool = std::make_shared<RecordingPool>();
    // The sink drops every post, and the recording pool keeps knocks from ever running. The probe
    // returns 0 for every node.
    AppData data{[](TaskTag) {}, pool, [](const Node &) { return 0; }};
    FakeTimers timers;
    NodeSchedule schedule;
    Fixture()
    {
        for (int i = 0; i < 3; ++i)
            data.nodes.push_back(make_node("n" + std::to_string(i), 0));
    }
};

} // namespace

TEST(NodeSchedule, OpenCloseAndTimers)
{
    struct Case {
        const char *what;
        // Each pair is (open, node index), passed to set_opened in order.
        std::vector<std::pair<bool, std::uint64_t>> calls;
        std::vector<std::string> log;
        std::vector<std::string> timer_events;
        std::size_t knocks_added;
        // Expected opened flags of nodes 0, 1 and 2 after all calls.
        std::vector<std::uint8_t> opened;
    };
    const Case cases[] = {
        {"open one node", {{true, 1}}, {"start_timer for 1"}, {"start 1 55"}, 1, {0, 1, 0}},
        {"open an open node restarts its schedule",
         {{true, 0}, {true, 0}},
         {"start_timer for 0", "stop_timer for 0", "start_timer for 0"},
         {"start 1 55", "stop 1", "start 2 55"},
         1, // the second knock is queued behind the first
         {1, 0, 0}},
        {"close a node that is not open", {{false, 2}}, {"closed for 2"}, {}, 0, {0, 0, 0}},
        {"close an open node stops only its timer",
         {{true, 0}, {false, 0}},
         {"start_timer for 0", "stop_timer for 0", "closed for 0"},
         {"start 1 55", "stop 1"},
         1,
         {0, 0, 0}},
        {"an index equal to the node count does nothing", {{true, 3}}, {}, {}, 0, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        LogCapture log;
        // All calls run under one LogCapture, so the expected log covers the whole sequence.
        for (auto [open, i] : c.calls)
            f.schedule.set_opened(f.timers, f.data, open, i);
        EXPECT_EQ(log.texts(), c.log);
        EXPECT_EQ(f.timers.events, c.timer_events);
        EXPECT_EQ(f.pool->added.size(), c.knocks_added);
        std::vector<std::uint8_t> opened;
        for (const auto &n : f.data.nodes)
            opened.push_back(n.opened);
        EXPECT_EQ(opened, c.opened);
    }
}

TEST(NodeSchedule, StartupOpensEveryNodeInOrderAndTimersReknock)
{
    Fixture f;
    // With node 1's auto_open cleared, startup logs it as closed and starts timers only for nodes
    // 0 and 2, hence two entries in timers().
    f.data.nodes[1].auto_open = 0;
    LogCapture log;
    f.schedule.handle_startup(f.timers, f.data);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"start_timer for 0", "closed for 1", "start_timer for 2"}));
    ASSERT_EQ(f.schedule.timers().size(), 2u);
    // The first knock runs at once, and node 2's knock waits in the queue behind it.
    EXPECT_EQ(f.data.running, std::optional<TaskTag>(CallZiruduZommand{0}));
    EXPECT_EQ(f.data.queue, std::deque<TaskTag>{CallZiruduZommand{2}});

    log.clear();
    TimerId of_two = f.schedule.timers().at(2);
    // Node 2's timer fires while its knock is still queued. Afterwards the queue still holds
    // exactly one entry for node 2.
    f.schedule.handle_timer(of_two, f.data);
    // FakeTimers handed out only ids 1 and 2, so 999 matches no node and adds no log line.
    f.schedule.handle_timer(999, f.data); // belongs to no node
    EXPECT_EQ(log.texts(), std::vector<std::string>{"OnTimer for item_id = 2"});
    EXPECT_EQ(f.data.queue, std::deque<TaskTag>{CallZiruduZommand{2}});
}

TEST(NodeSchedule, LogLinesNameTheirSourceFileRelativeToTheTree)
{
    Fixture f;
    LogCapture log;
    f.schedule.set_opened(f.timers, f.data, true, 0);
    f.schedule.set_opened(f.timers, f.data, false, 0);
    const auto lines = log.lines();
    // One open and one close of node 0 give three lines: start_timer, stop_timer and closed.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto &line : lines) {
        SCOPED_TRACE(line.text);
        // Not the build machine's path to the tree.
        EXPECT_EQ(line.file, "src/app/node_schedule.cpp");
        EXPECT_GT(line.line, 0);
    }
}
