/*
 * Keeps one repeating timer per open node, keyed by node index, and runs that node's task through
 * AppData when the node opens and each time its timer fires. set_opened is the only method that
 * starts or stops timers; handle_startup calls it for each node, and handle_timer only reads the
 * map to match a fired id back to its nodes.
 */
#include "node_schedule.h"

#include <vector>

#include "log.h"

namespace ziruduz {

void NodeSchedule::set_opened(TimerHost &host, AppData &data, bool opened, std::uint64_t index)
{
    if (index >= data.nodes.size())
        return;
    // The old timer is stopped before any new one starts, so reopening an open node never leaves
    // two timers running for it, and closing a closed node only stores 0 and logs.
    if (auto it = timers_.find(index); it != timers_.end()) {
        TimerId id = it->second;
        timers_.erase(it);
        ZIRUDUZ_LOG("stop_timer for " + std::to_string(index));
        host.stop(id);
    }
    data.nodes[index].opened = opened ? 1 : 0;
    if (opened) {
        data.execute_task(index);
        ZIRUDUZ_LOG("start_timer for " + std::to_string(index));
        timers_[index] = host.start_interval(kInterval);
    } else {
        ZIRUDUZ_LOG("closed for " + std::to_string(index));
    }
}

void NodeSchedule::handle_timer(TimerId fired, AppData &data)
{
    // Collected first: execute_task never touches the timers, but the map
    // must not be walked while anything could change it.
    std::vector<std::uint64_t> due;
    // An id with no entry, such as a timer stopped after it fired, matches nothing here and runs
    // no task.
    for (const auto &[index, id] : timers_)
        if (id == fired)
            due.push_back(index);
    for (std::uint64_t index : due) {
        ZIRUDUZ_LOG("OnTimer for item_id = " + std::to_string(index));
        data.execute_task(index);
    }
}

void NodeSchedule::handle_startup(TimerHost &host, AppData &data)
{
    for (std::uint64_t i = 0; i < data.nodes.size(); ++i)
        set_opened(host, data, data.nodes[i].auto_open != 0, i);
}

} // namespace ziruduz
