/*
 * Drives AppData, the main-thread model, through scripted steps and checks four things: what it
 * hands its task pool, its queue of waiting knocks, the knock in flight, and each port's state.
 * Each Scenario gives the port counts of its nodes, the steps to run and the expected results, and
 * gets a fresh model and RecordingPool. The scenarios pin the scheduling rules. Only one knock is
 * in flight at a time. Later requests queue newest-first and start oldest-first on each end
 * report. Every port check of a node reaches the pool before its knock. Further tests cover the
 * knock's own copy of its node, batch handling, and the text and equality of TaskTag and the port
 * enums.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_data.h"
#include "fakes.h"

using namespace ziruduz;
using testing_support::make_node;
using testing_support::RecordingPool;

namespace {

using K = CallZiruduZommand;
using C = CheckHealth;
constexpr auto S = PortState::Silent;

// One step of a scenario on the main thread.
struct Step {
    // a is the node index for Task and Row steps and b the port index for Row; a Report step uses
    // only report.
    enum Kind { Task, Row, Report } kind;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    TaskTag report = K{0};
};
// These builders keep each scenario row to one line; fields a step kind does not use stay zero or
// K{0}.
Step task(std::uint64_t i) { return {Step::Task, i, 0, K{0}}; }
Step row(std::uint64_t i, std::uint64_t k) { return {Step::Row, i, k, K{0}}; }
Step report(TaskTag t) { return {Step::Report, 0, 0, t}; }
Step knock_ended() { return report(K{0}); } // the index of an end report is not read

// Expected results after all steps. The added list is compared in full, so any extra or missing
// pool task fails. running must match in presence and, when present, in tag text.
struct Scenario {
    const char *what;
    std::vector<std::size_t> ports_per_node;
    std::vector<Step> steps;
    std::vector<TaskTag> added; // tags the pool received, in order
    std::vector<TaskTag> queue; // front (newest) to back (next)
    std::optional<TaskTag> running;
    std::vector<std::vector<PortState>> states; // empty: not checked
};

// Tags are compared through their to_string texts, so a failing expectation prints readable tags.
std::vector<std::string> texts(const std::vector<TaskTag> &tags)
{
    std::vector<std::string> out;
    for (const auto &t : tags)
        out.push_back(to_string(t));
    return out;
}

// Overload for the model's queue, copied front to back so the order is kept in the comparison.
std::vector<std::string> texts(const std::deque<TaskTag> &tags)
{
    return texts(std::vector<TaskTag>(tags.begin(), tags.end()));
}

} // namespace

TEST(Scheduling, Scenarios)
{
    // Each row is traced from an idle model. In the first, task(0) finds nothing running and goes
    // straight to the pool as K{0}. task(1) and task(2) are then queued with the newest at the
    // front, giving {K{2}, K{1}}. In the second row, the three end reports start K{1}, then K{2},
    // and leave the model idle.
    const Scenario scenarios[] = {
        {"three nodes opened while idle, then each knock ends",
         {0, 0, 0},
         {task(0), task(1), task(2)},
         {K{0}},
         {K{2}, K{1}},
         K{0},
         {}},
        {"end reports start the queued knocks oldest first, then idle",
         {0, 0, 0},
         {task(0), task(1), task(2), knock_ended(), knock_ended(), knock_ended()},
         {K{0}, K{1}, K{2}},
         {},
         std::nullopt,
         {}},
        {"a waiting node asked again moves to the newest place, once",
         {0, 0, 0, 0},
         {task(0), task(2), task(3), task(2)},
         {K{0}},
         {K{2}, K{3}},
         K{0},
         {}},
        {"...so node 3 is knocked before node 2",
         {0, 0, 0, 0},
         {task(0), task(2), task(3), task(2), knock_ended()},
         {K{0}, K{3}},
         {K{2}},
         K{3},
         {}},
        {"the node in flight asked again is knocked once more after it",
         {0},
         {task(0), task(0), knock_ended()},
         {K{0}, K{0}},
         {},
         K{0},
         {}},
        {"an end report naming another node still ends the knock in flight",
         {0, 0},
         {task(0), task(1), report(K{7})},
         {K{0}, K{1}},
         {},
         K{1},
         {}},
        {"an end report with an empty queue makes the model idle; the next task knocks at once",
         {0, 0},
         {task(0), knock_ended(), task(1)},
         {K{0}, K{1}},
         {},
         K{1},
         {}},
        {"an index equal to the node count changes nothing",
         {1, 1},
         {task(2)},
         {},
         {},
         std::nullopt,
         {{S}, {S}}},
        {"an index equal to the node count while knocking is not queued",
         {0},
         {task(0), task(1)},
         {K{0}},
         {},
         K{0},
         {}},
        {"health checks of every port enter the pool before the knock",
         {3},
         {task(0)},
         {C{0, 0, S}, C{0, 1, S}, C{0, 2, S}, K{0}},
         {},
         K{0},
         {{PortState::Connecting, PortState::Connecting, PortState::Connecting}}},
        {"a queued node's checks are added at once, its knock waits",
         {1, 2},
         {task(0), task(1)},
         {C{0, 0, S}, K{0}, C{1, 0, S}, C{1, 1, S}},
         {K{1}},
         K{0},
         {{PortState::Connecting}, {PortState::Connecting, PortState::Connecting}}},
        {"check results are stored as they arrive",
         {2},
         {task(0), report(C{0, 1, PortState::Connected}), report(C{0, 0, PortState::Disconnected})},
         {C{0, 0, S}, C{0, 1, S}, K{0}},
         {},
         K{0},
         {{PortState::Disconnected, PortState::Connected}}},
        {"a result for a port index equal to the port count is ignored",
         {2},
         {report(C{0, 2, PortState::Connected})},
         {},
         {},
         std::nullopt,
         {{S, S}}},
        {"a result for a node index equal to the node count is ignored",
         {2},
         {report(C{1, 0, PortState::Connected})},
         {},
         {},
         std::nullopt,
         {{S, S}}},
        {"an older result arriving after a newer request is shown until the newer one",
         {1},
         {task(0), row(0, 0), report(C{0, 0, PortState::Connected})},
         {C{0, 0, S}, K{0}, C{0, 0, S}},
         {},
         K{0},
         {{PortState::Connected}}},
        {"a re-check of one port marks only that port",
         {3},
         {row(0, 1)},
         {C{0, 1, S}},
         {},
         std::nullopt,
         {{S, PortState::Connecting, S}}},
        {"a re-check request for an existing port acts like a click",
         {2},
         {report(CallCheckHealth{0, 1})},
         {C{0, 1, S}},
         {},
         std::nullopt,
         {{S, PortState::Connecting}}},
        {"re-check requests out of range do nothing",
         {2},
         {row(0, 2), row(1, 0), report(CallCheckHealth{0, 2}), report(CallCheckHealth{1, 0})},
         {},
         {},
         std::nullopt,
         {{S, S}}},
        {"a node without ports gets its knock and no check",
         {0},
         {task(0)},
         {K{0}},
         {},
         K{0},
         {{}}},
    };

    // Every scenario builds its own pool and model, so no queue or port state carries over between
    // rows.
    for (const auto &sc : scenarios) {
        SCOPED_TRACE(sc.what);
        auto pool = std::make_shared<RecordingPool>();
        // The post callback drops everything, so the only results that reach the model are the
        // scripted Report steps.
        AppData data([](TaskTag) {}, pool, [](const Node &) { return 0; },
                     [](const std::string &, std::uint64_t) { return PortState::Connected; });
        // Node i is named n<i> and gets the listed number of ports, which start Silent, as the
        // unchecked rows show.
        for (std::size_t i = 0; i < sc.ports_per_node.size(); ++i)
            data.nodes.push_back(make_node("n" + std::to_string(i), sc.ports_per_node[i]));
        for (const auto &st : sc.steps) {
            switch (st.kind) {
            case Step::Task: data.execute_task(st.a); break;
            case Step::Row: data.execute_check_health_row(st.a, st.b); break;
            case Step::Report: data.handle_action(st.report); break;
            }
        }
        EXPECT_EQ(texts(pool->tags()), texts(sc.added));
        EXPECT_EQ(texts(data.queue), texts(sc.queue));
        // The tag text is compared only when both sides hold a knock, so a mismatch in presence
        // never dereferences an empty optional.
        EXPECT_EQ(data.running.has_value(), sc.running.has_value());
        if (data.running && sc.running) {
            EXPECT_EQ(to_string(*data.running), to_string(*sc.running));
        }
        // Only nodes listed in states are checked; an empty states vector skips this loop.
        for (std::size_t i = 0; i < sc.states.size(); ++i) {
            std::vector<PortState> got;
            for (const auto &p : data.nodes[i].ports)
                got.push_back(p.state);
            EXPECT_EQ(got, sc.states[i]) << "node " << i;
        }
    }
}

// execute_task hands the pool a task that holds its own copy of the node, so renaming the node
// afterwards does not reach the knock. The recorded work is run here by hand with its recorded
// tag.
TEST(Scheduling, KnockTaskCarriesItsOwnCopyOfTheNode)
{
    auto pool = std::make_shared<RecordingPool>();
    std::vector<std::string> knocked;
    std::vector<TaskTag> posted;
    AppData data([&](TaskTag t) { posted.push_back(t); }, pool,
                 [&](const Node &n) {
                     knocked.push_back(n.name + "@" + n.spa_server);
                     return 1; // a failed knock still reports its end
                 });
    data.nodes.push_back(make_node("web", 0, "10.0.0.1"));
    data.execute_task(0);
    ASSERT_EQ(pool->added.size(), 1u);
    // Later changes of the model are not seen by the task.
    data.nodes[0].name = "changed";
    data.nodes[0].spa_server = "changed";
    // Runs the recorded work on this thread with the tag it was added under.
    pool->added[0].work(pool->added[0].tag);
    EXPECT_EQ(knocked, std::vector<std::string>{"web@10.0.0.1"});
    ASSERT_EQ(posted.size(), 1u);
    // The end report carries the tag the work ran with, K{0} for node 0.
    EXPECT_EQ(posted[0], TaskTag(K{0}));
}

// For a span of std::any, the TaskTag elements are applied in order and the string and int
// elements are passed over, so the later Disconnected result overwrites Connected. The TaskTag
// span overload applies its tags in the same order.
TEST(Scheduling, BatchAppliesTagsInOrderAndPassesOverOtherActions)
{
    auto pool = std::make_shared<RecordingPool>();
    AppData data([](TaskTag) {}, pool, [](const Node &) { return 0; });
    data.nodes.push_back(make_node("a", 1));
    std::vector<std::any> batch = {
        std::any(TaskTag(C{0, 0, PortState::Connected})),
        std::any(std::string("a menu event")),
        std::any(42),
        std::any(TaskTag(C{0, 0, PortState::Disconnected})),
    };
    data.handle_actions(std::span<const std::any>(batch));
    EXPECT_EQ(data.nodes[0].ports[0].state, PortState::Disconnected);

    std::vector<TaskTag> tags = {C{0, 0, PortState::Disconnected}, C{0, 0, PortState::Connected}};
    data.handle_actions(std::span<const TaskTag>(tags));
    EXPECT_EQ(data.nodes[0].ports[0].state, PortState::Connected);
}

// to_string names the alternative and lists its fields in order, with the port state as its name.
// The largest 64-bit node index prints in full as an unsigned number.
TEST(TaskTagText, VariantsAndStates)
{
    const std::pair<TaskTag, const char *> cases[] = {
        {K{3}, "CallZiruduZommand(3)"},
        {CallCheckHealth{0, 1}, "CallCheckHealth(0, 1)"},
        {C{0, 1, PortState::Connected}, "CheckHealth(0, 1, Connected)"},
        {C{2, 0, PortState::Silent}, "CheckHealth(2, 0, Silent)"},
        {C{2, 0, PortState::Connecting}, "CheckHealth(2, 0, Connecting)"},
        {C{18446744073709551615ULL, 5, PortState::Disconnected},
         "CheckHealth(18446744073709551615, 5, Disconnected)"},
    };
    for (const auto &[tag, text] : cases)
        EXPECT_EQ(to_string(tag), text);
}

// Tags are equal only with the same alternative and equal fields. CallCheckHealth{1, 2} and
// CheckHealth{1, 2, Silent} share indices yet differ, and swapping node and port indices breaks
// equality.
TEST(TaskTagText, EqualityNeedsSameVariantAndFields)
{
    struct Case {
        TaskTag a, b;
        bool equal;
    };
    const Case cases[] = {
        {K{1}, K{1}, true},
        {K{1}, K{2}, false},
        {CallCheckHealth{1, 2}, C{1, 2, S}, false},
        {C{1, 2, S}, C{1, 2, S}, true},
        {C{1, 2, S}, C{1, 2, PortState::Connected}, false},
        {C{1, 2, S}, C{2, 1, S}, false},
        {K{0}, CallCheckHealth{0, 0}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << to_string(c.a) << " vs " << to_string(c.b);
}

TEST(PortTexts, StateAndProtocolNames)
{
    EXPECT_STREQ(to_text(PortState::Silent), "Silent");
    EXPECT_STREQ(to_text(PortState::Connecting), "Connecting");
    EXPECT_STREQ(to_text(PortState::Connected), "Connected");
    EXPECT_STREQ(to_text(PortState::Disconnected), "Disconnected");
    EXPECT_STREQ(to_text(PortProtoType::Tcp), "tcp");
    EXPECT_STREQ(to_text(PortProtoType::Udp), "udp");
    // A value outside the enum, here 7, reads as udp just like Udp itself.
    EXPECT_STREQ(to_text(static_cast<PortProtoType>(7)), "udp");
}
