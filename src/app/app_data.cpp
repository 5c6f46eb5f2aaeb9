#include "app_data.h"

#include <algorithm>
#include <utility>

#include "bridge.h"
#include "tasks.h"

namespace ziruduz {

AppData::AppData(ActionSink post)
    : AppData(std::move(post), std::make_shared<WorkerPool>(kPoolWorkers))
{}

AppData::AppData(ActionSink post, std::shared_ptr<TaskPool> pool_, KnockFn knock, ProbeFn probe)
    : pool(std::move(pool_)), post_(std::move(post)), knock_(std::move(knock)),
      probe_(std::move(probe))
{
    if (!knock_)
        knock_ = [](const Node &node) { return call_dozeri_command_by_node(node); };
    if (!probe_)
        probe_ = [](const std::string &host, std::uint64_t port) {
            return check_health(host, port);
        };
}

bool AppData::has_port(std::uint64_t i, std::uint64_t k) const
{
    return i < nodes.size() && k < nodes[i].ports.size();
}

void AppData::start_knock(const TaskTag &tag, std::uint64_t i)
{
    pool->add(tag, make_knock_task(nodes[i], knock_, post_));
    running = tag;
}

void AppData::execute_task(std::uint64_t i)
{
    // The checks enter the pool ahead of the knock, so the ports are probed
    // before or while the knock goes out, never after it.
    execute_check_health(i);
    if (i >= nodes.size())
        return;
    TaskTag tag = CallZiruduZommand{i};
    if (!running) {
        start_knock(tag, i);
        return;
    }
    // Not compared with `running`: a node whose knock is in flight is
    // knocked once more after it.
    queue.erase(std::remove(queue.begin(), queue.end(), tag), queue.end());
    queue.push_front(tag);
}

void AppData::execute_check_health(std::uint64_t i)
{
    if (i >= nodes.size())
        return;
    Node &node = nodes[i];
    for (auto &port : node.ports)
        port.state = PortState::Connecting;
    for (std::uint64_t k = 0; k < node.ports.size(); ++k) {
        pool->add(CheckHealth{i, k, PortState::Silent},
                  make_health_check_task(node.spa_server, node.ports[k], i, k, probe_, post_));
    }
}

void AppData::execute_check_health_row(std::uint64_t i, std::uint64_t k)
{
    if (!has_port(i, k))
        return;
    Node &node = nodes[i];
    node.ports[k].state = PortState::Connecting;
    pool->add(CheckHealth{i, k, PortState::Silent},
              make_recheck_task(node.spa_server, node.ports[k], i, k, probe_, post_));
}

void AppData::handle_action(const TaskTag &action)
{
    if (std::holds_alternative<CallZiruduZommand>(action)) {
        // The knock in flight has ended, whichever index the report names.
        if (queue.empty()) {
            running.reset();
            return;
        }
        // Every entry named an existing node when it was queued and the
        // node list does not change after start-up; the check only keeps a
        // misuse from indexing past the list.
        while (!queue.empty()) {
            TaskTag next = queue.back();
            queue.pop_back();
            std::uint64_t i = std::get<CallZiruduZommand>(next).node_index;
            if (i < nodes.size()) {
                start_knock(next, i);
                return;
            }
        }
        running.reset();
    } else if (auto *done = std::get_if<CheckHealth>(&action)) {
        if (has_port(done->node_index, done->port_index))
            nodes[done->node_index].ports[done->port_index].state = done->state;
    } else if (auto *again = std::get_if<CallCheckHealth>(&action)) {
        execute_check_health_row(again->node_index, again->port_index);
    }
}

void AppData::handle_actions(std::span<const TaskTag> batch)
{
    for (const auto &action : batch)
        handle_action(action);
}

void AppData::handle_actions(std::span<const std::any> batch)
{
    for (const auto &action : batch) {
        if (const auto *tag = std::any_cast<TaskTag>(&action))
            handle_action(*tag);
    }
}

} // namespace ziruduz
