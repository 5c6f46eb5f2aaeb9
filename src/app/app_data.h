// The model of the desktop application: the nodes, their port states, the
// knock queue and the one knock in flight. Lives on the main thread and has
// no lock: workers only ever post TaskTag actions back through the sink.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "node.h"
#include "task_tag.h"
#include "worker_pool.h"

namespace ziruduz {

// Queues an action for the main thread; any thread may call it. The shell
// plugs in a queued invocation on the GUI thread that ends in
// AppData::handle_action(s); tests plug in a recorder. For example:
//   AppData data{[obj](TaskTag t) {
//       QMetaObject::invokeMethod(obj, [obj, t] { obj->model().handle_action(t); },
//                                 Qt::QueuedConnection);
//   }};
// Queued invocations are delivered in posting order, as the model expects.
using ActionSink = std::function<void(TaskTag)>;

// The knock of one node (the real one runs the knock client with the
// node's stanza) and one TCP probe; replaceable so that the scheduling can
// be exercised without a network.
using KnockFn = std::function<int(const Node &)>;
using ProbeFn = std::function<PortState(const std::string &host, std::uint64_t port)>;

class AppData {
public:
    // The application's model: a new pool of kPoolWorkers workers, the real
    // knock client and the real TCP probe.
    explicit AppData(ActionSink post);
    // Any pool, knock and probe (null knock/probe: the real ones).
    AppData(ActionSink post, std::shared_ptr<TaskPool> pool, KnockFn knock = {},
            ProbeFn probe = {});

    // Health checks of all ports of node i, then its knock: at once when
    // idle, else queued (moving an already waiting i to the newest place).
    void execute_task(std::uint64_t node_index);
    // Marks every port of node i Connecting and queues one check per port.
    void execute_check_health(std::uint64_t node_index);
    // Marks port k of node i Connecting and queues its re-check, whose
    // result is posted no sooner than 200 ms after it starts.
    void execute_check_health_row(std::uint64_t node_index, std::uint64_t port_index);

    // Applies one posted action.
    void handle_action(const TaskTag &action);
    // Applies the TaskTag actions of a batch in order; any other value in
    // the batch is passed over.
    void handle_actions(std::span<const TaskTag> batch);
    void handle_actions(std::span<const std::any> batch);

    // Fields in their order. Only the port states, `index` and `opened`
    // change after start-up has replaced `nodes`.
    std::vector<Node> nodes;
    std::shared_ptr<TaskPool> pool;
    // CallZiruduZommand entries; newest at the front, next knock at the
    // back; each node index at most once.
    std::deque<TaskTag> queue;
    // The knock in flight, none when idle.
    std::optional<TaskTag> running;

private:
    void start_knock(const TaskTag &tag, std::uint64_t node_index);
    bool has_port(std::uint64_t node_index, std::uint64_t port_index) const;

    ActionSink post_;
    KnockFn knock_;
    ProbeFn probe_;
};

} // namespace ziruduz
