// The per-node knock schedule that the node list owns: opening a node runs
// its task now and starts a 55 s interval timer that runs it again; closing
// stops only the timer. The timers themselves belong to the widget's
// toolkit, reached through TimerHost.
#pragma once

#include <cstdint>
#include <map>

#include "app_data.h"

namespace ziruduz {

using TimerId = std::uint64_t;

class TimerHost {
public:
    virtual ~TimerHost() = default;
    // Starts a repeating timer; the id later names it in handle_timer.
    virtual TimerId start_interval(double seconds) = 0;
    virtual void stop(TimerId id) = 0;
};

class NodeSchedule {
public:
    static constexpr double kInterval = 55.0;

    // Ignored for an index at or past the node count. Otherwise a running
    // timer of the node is stopped ("stop_timer for i"), `opened` is stored,
    // and when opened the node's task runs now and a new timer starts
    // ("start_timer for i"); when closed: "closed for i".
    void set_opened(TimerHost &host, AppData &data, bool opened, std::uint64_t index);
    // For each node whose timer fired: "OnTimer for item_id = i", then its task.
    void handle_timer(TimerId fired, AppData &data);
    // set_opened(auto_open, i) for every node in order.
    void handle_startup(TimerHost &host, AppData &data);

    // Node index -> its running timer; a key exactly while the node is open.
    const std::map<std::uint64_t, TimerId> &timers() const { return timers_; }

private:
    std::map<std::uint64_t, TimerId> timers_;
};

} // namespace ziruduz
