// A pool that only records what the model adds, and a sink that records
// what tasks post, so scheduling can be followed step by step.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "app_data.h"

namespace testing_support {

// Stores each tag and work as add receives them, without running the work, so a test sees exactly
// what the model queued and in what order, and can run or inspect a work later.
class RecordingPool : public ziruduz::TaskPool {
public:
    struct Added {
        ziruduz::TaskTag tag;
        ziruduz::Work work;
    };
    void add(ziruduz::TaskTag tag, ziruduz::Work work) override
    {
        added.push_back({std::move(tag), std::move(work)});
    }
    // Copies only the tags, in the order add received them; the works stay in added.
    std::vector<ziruduz::TaskTag> tags() const
    {
        std::vector<ziruduz::TaskTag> out;
        for (const auto &a : added)
            out.push_back(a.tag);
        return out;
    }
    std::vector<Added> added;
};

// Thread-safe; wait_for_count blocks until that many actions arrived.
class RecordingSink {
public:
    // The returned callable captures this, so the RecordingSink must outlive every holder of the
    // sink, including threads still posting. Each post appends under the lock and wakes all
    // waiters.
    ziruduz::ActionSink sink()
    {
        return [this](ziruduz::TaskTag tag) {
            std::lock_guard<std::mutex> guard(lock_);
            posted_.push_back(std::move(tag));
            cv_.notify_all();
        };
    }
    std::vector<ziruduz::TaskTag> posted() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return posted_;
    }
    // Returns false when timeout_ms passes with fewer than n posts. The predicate is checked under
    // the lock, so posts made before the call count and spurious wake-ups are ignored.
    bool wait_for_count(std::size_t n, int timeout_ms)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                            [&] { return posted_.size() >= n; });
    }

private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::vector<ziruduz::TaskTag> posted_;
};

// Ports are numbered from 1000, so ports = 2 gives 1000 and 1001, both Silent over TCP. auto_open
// is set to 1.
inline ziruduz::Node make_node(std::string name, std::size_t ports, std::string host = "127.0.0.1")
{
    ziruduz::Node n;
    n.name = std::move(name);
    n.spa_server = std::move(host);
    for (std::size_t k = 0; k < ports; ++k)
        n.ports.push_back({1000 + k, ziruduz::PortState::Silent, ziruduz::PortProtoType::Tcp});
    n.auto_open = 1;
    return n;
}

} // namespace testing_support
