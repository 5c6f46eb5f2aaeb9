/*
 * Tests WorkerPool: its size from the core count, how many tasks run at once, the order of waiting
 * tasks, the replacement of a waiting task by one with an equal tag, and how fast an idle worker
 * takes new work. Gate holds tasks inside a worker until the test opens it. Journal, filled by the
 * tasks made with logged, records start order, the peak number running at once and the count
 * finished, with every wait bounded by a time limit. Two tests go through AppData: one checks the
 * order of a node's checks and knock on six workers, the other the merging of repeated requests
 * for one port.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_data.h"
#include "fakes.h"
#include "worker_pool.h"

using namespace ziruduz;
using namespace std::chrono_literals;
using testing_support::make_node;
using testing_support::RecordingSink;

namespace {

// A gate that tasks wait on until the test opens it.
class Gate {
public:
    // open_ stays true once set, so a task that reaches wait after the gate opened returns at once
    // instead of missing the notify.
    void open()
    {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Records which tasks ran, and how many run at the same time.
class Journal {
public:
    // active_ counts tasks currently inside, and peak_ keeps its highest value, showing how many
    // workers ran at the same time.
    void started(const std::string &name)
    {
        std::lock_guard<std::mutex> g(m_);
        order_.push_back(name);
        ++active_;
        peak_ = std::max(peak_, active_);
        cv_.notify_all();
    }
    void finished()
    {
        std::lock_guard<std::mutex> g(m_);
        --active_;
        ++done_;
        cv_.notify_all();
    }
    // Returns false when fewer than n tasks have started within limit, so a test fails by
    // assertion instead of hanging.
    bool wait_started(std::size_t n, std::chrono::milliseconds limit = 3s)
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, limit, [&] { return order_.size() >= n; });
    }
    bool wait_done(std::size_t n, std::chrono::milliseconds limit = 3s)
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, limit, [&] { return done_ >= n; });
    }
    std::vector<std::string> order()
    {
        std::lock_guard<std::mutex> g(m_);
        return order_;
    }
    int peak()
    {
        std::lock_guard<std::mutex> g(m_);
        return peak_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> order_;
    int active_ = 0, peak_ = 0;
    std::size_t done_ = 0;
};

// The Journal is captured by reference and must outlive every task made here; name is copied into
// the task. Without a gate the task finishes right after it starts.
Work logged(Journal &j, std::string name, Gate *gate = nullptr)
{
    return [&j, name, gate](const TaskTag &) {
        j.started(name);
        if (gate)
            gate->wait();
        j.finished();
    };
}

// Equal numbers give equal tags, which the pool treats as the same waiting task.
TaskTag tag(std::uint64_t n) { return CallZiruduZommand{n}; }

} // namespace

// pool_size follows cores minus two with a floor of one: 16 cores give 14 workers, 4 give 2, and 3
// or fewer give 1.
TEST(WorkerPool, SixWorkersFromTheToolkitCoreCount)
{
    EXPECT_EQ(kPoolWorkers, 6u);
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {2, 1}, {3, 1},
                                                         {4, 2}, {8, 6}, {16, 14}};
    for (auto [cores, workers] : sizes)
        EXPECT_EQ(pool_size(cores), workers) << cores;
}

// Ten tasks block on one gate: six start and four wait. After the gate opens all ten finish, with
// never more than six inside at once.
TEST(WorkerPool, RunsAtMostSixTasksAtOnce)
{
    Journal j;
    Gate gate;
    WorkerPool pool; // the application's size
    ASSERT_EQ(pool.worker_count(), 6u);
    for (std::uint64_t i = 0; i < 10; ++i)
        pool.add(tag(i), logged(j, std::to_string(i), &gate));
    ASSERT_TRUE(j.wait_started(6));
    std::this_thread::sleep_for(200ms); // room for a seventh, if there were one
    EXPECT_EQ(j.order().size(), 6u);
    EXPECT_EQ(pool.waiting(), 4u);
    gate.open();
    ASSERT_TRUE(j.wait_done(10));
    EXPECT_EQ(j.peak(), 6);
}

// With the single worker held busy, the five tasks added meanwhile run strictly in the order they
// were added.
TEST(WorkerPool, OldestWaitingTaskRunsFirst)
{
    Journal j;
    Gate busy;
    WorkerPool pool(1);
    pool.add(tag(100), logged(j, "busy", &busy));
    ASSERT_TRUE(j.wait_started(1));
    for (std::uint64_t i = 1; i <= 5; ++i)
        pool.add(tag(i), logged(j, std::to_string(i)));
    busy.open();
    ASSERT_TRUE(j.wait_done(6));
    EXPECT_EQ(j.order(), (std::vector<std::string>{"busy", "1", "2", "3", "4", "5"}));
}

// The second add of tag 1 drops the waiting a-first and puts a-second behind b and check, so three
// tasks wait and a-first never runs. The sleep leaves time for a stray a-first to show up in the
// order.
TEST(WorkerPool, EqualWaitingTagIsReplacedAndMovesToTheNewestPlace)
{
    Journal j;
    Gate busy;
    WorkerPool pool(1);
    pool.add(tag(100), logged(j, "busy", &busy));
    ASSERT_TRUE(j.wait_started(1));
    pool.add(tag(1), logged(j, "a-first"));
    pool.add(tag(2), logged(j, "b"));
    pool.add(CheckHealth{0, 0, PortState::Silent}, logged(j, "check"));
    pool.add(tag(1), logged(j, "a-second"));
    EXPECT_EQ(pool.waiting(), 3u);
    busy.open();
    ASSERT_TRUE(j.wait_done(4));
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(j.order(), (std::vector<std::string>{"busy", "b", "check", "a-second"}));
}

// Two workers let the second tag 1 start while the first is still held by its gate, so replacement
// applies only to waiting tasks.
TEST(WorkerPool, TakenTaskIsNeverWithdrawn)
{
    Journal j;
    Gate first;
    WorkerPool pool(2);
    pool.add(tag(1), logged(j, "running", &first));
    ASSERT_TRUE(j.wait_started(1));
    // Same tag while the first one runs: both run.
    pool.add(tag(1), logged(j, "again"));
    ASSERT_TRUE(j.wait_started(2));
    first.open();
    ASSERT_TRUE(j.wait_done(2));
    EXPECT_EQ(j.order(), (std::vector<std::string>{"running", "again"}));
}

// Destroying the pool object with one task running and one waiting does not stop the workers: once
// the gate opens, both tasks finish. The Journal and Gate are declared outside the block because
// the tasks still use them afterwards.
TEST(WorkerPool, HandleReleasedWhileTasksWaitLeavesWorkersRunning)
{
    Journal j;
    Gate busy;
    {
        WorkerPool pool(1);
        pool.add(tag(1), logged(j, "busy", &busy));
        ASSERT_TRUE(j.wait_started(1));
        pool.add(tag(2), logged(j, "after"));
    }
    busy.open();
    ASSERT_TRUE(j.wait_done(2));
}

TEST(WorkerPool, IdleWorkersTakeANewTaskAtOnce)
{
    // Each task is added only after the previous one has ended, so every add
    // finds the pool idle: a worker that looked for work every 50 ms would
    // make the run last over 5 s; a worker woken by the add takes well
    // under 20 ms a task even on a loaded machine.
    constexpr std::size_t kTasks = 100;
    // Timed with a lone worker and with a full pool of kPoolWorkers.
    for (std::size_t workers : {std::size_t{1}, kPoolWorkers}) {
        SCOPED_TRACE(workers);
        Journal j;
        WorkerPool pool(workers);
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kTasks; ++i) {
            pool.add(tag(i), logged(j, std::to_string(i)));
            ASSERT_TRUE(j.wait_done(i + 1, 10s)) << "task " << i << " never ran";
        }
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms for " << kTasks << " tasks";
    }
}

// Eight probes for one node plus its knock, on six workers. Each probe blocks until release allows
// it to return and uses up one allowance. Probes are named by port minus 1000, and the
// expectations name them p0 to p7.
TEST(WorkerPool, EightChecksOfANodeThenItsKnockOnSixIdleWorkers)
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> started;
    int release = 0; // probes allowed to return
    auto probe = [&](const std::string &, std::uint64_t port) {
        std::unique_lock<std::mutex> g(m);
        started.push_back("p" + std::to_string(port - 1000));
        cv.notify_all();
        cv.wait(g, [&] { return release > 0; });
        --release;
        return PortState::Disconnected;
    };
    auto knock = [&](const Node &) {
        std::lock_guard<std::mutex> g(m);
        started.push_back("knock");
        cv.notify_all();
        return 0;
    };
    RecordingSink sink;
    AppData data(sink.sink(), std::make_shared<WorkerPool>(), knock, probe);
    data.nodes.push_back(make_node("eight", 8));
    std::this_thread::sleep_for(60ms); // every worker is idle, waiting for a task
    data.execute_task(0);

    auto wait_started = [&](std::size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 3s, [&] { return started.size() >= n; });
    };
    // Six workers take six checks; the sleep gives a seventh start time to show up. The names are
    // sorted because workers start in no fixed order.
    ASSERT_TRUE(wait_started(6));
    std::this_thread::sleep_for(150ms);
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(started.size(), 6u);
        std::vector<std::string> first(started.begin(), started.end());
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5"}));
        // Two probes return: the two workers that come free take the two
        // oldest waiting tasks, p6 and p7, and the knock keeps waiting.
        release = 2;
        cv.notify_all();
    }
    EXPECT_TRUE(wait_started(8));
    std::this_thread::sleep_for(150ms);
    {
        std::lock_guard<std::mutex> g(m);
        // Only the starts after the first six are examined; min keeps the iterator in range if
        // fewer arrived.
        std::vector<std::string> next(started.begin() + std::min<std::size_t>(6, started.size()),
                                      started.end());
        std::sort(next.begin(), next.end());
        EXPECT_EQ(next, (std::vector<std::string>{"p6", "p7"}));
        release += 1; // one more worker comes free: the knock
        cv.notify_all();
    }
    bool knocked = wait_started(9);
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_TRUE(knocked);
        if (knocked) {
            EXPECT_EQ(started.back(), "knock");
        }
        // Lets the five probes still blocked return, so all nine posts can arrive: eight check
        // results and the knock's end.
        release = 100;
        cv.notify_all();
    }
    EXPECT_TRUE(sink.wait_for_count(9, 3000));
}

// The waiting count shows the merging. The row request adds C{0,1}. The periodic check adds both
// ports, and its port 1 check replaces the waiting one. The second row request replaces it again,
// leaving two waiting tasks.
TEST(WorkerPool, TwoRequestsForOnePortLeaveOneWaitingCheck)
{
    // No workers: what waits stays waiting.
    auto pool = std::make_shared<WorkerPool>(0);
    RecordingSink sink;
    AppData data(
        sink.sink(), pool, [](const Node &) { return 0; },
        [](const std::string &, std::uint64_t) { return PortState::Connected; });
    data.nodes.push_back(make_node("a", 2));
    data.execute_check_health_row(0, 1);
    data.execute_check_health(0); // periodic check of both ports
    data.execute_check_health_row(0, 1);
    EXPECT_EQ(pool->waiting(), 2u);
    EXPECT_EQ(data.nodes[0].ports[1].state, PortState::Connecting);
}
