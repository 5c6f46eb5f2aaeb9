#include "tasks.h"

#include <thread>
#include <utility>

namespace ziruduz {

Work make_knock_task(Node node, KnockFn knock, ActionSink post)
{
    return [node = std::move(node), knock = std::move(knock),
            post = std::move(post)](const TaskTag &tag) {
        // The client's status says nothing the model could act on; the end
        // report is what lets the next queued knock start.
        (void)knock(node);
        post(tag);
    };
}

Work make_health_check_task(std::string host, PortDetail port, std::uint64_t node_index,
                            std::uint64_t port_index, ProbeFn probe, ActionSink post)
{
    return [host = std::move(host), port, node_index, port_index, probe = std::move(probe),
            post = std::move(post)](const TaskTag &) {
        PortState result = probe(host, port.port);
        post(CheckHealth{node_index, port_index, result});
    };
}

Work make_recheck_task(std::string host, PortDetail port, std::uint64_t node_index,
                       std::uint64_t port_index, ProbeFn probe, ActionSink post,
                       std::chrono::milliseconds floor)
{
    return [host = std::move(host), port, node_index, port_index, probe = std::move(probe),
            post = std::move(post), floor](const TaskTag &) {
        // A click gets visible feedback: the Connecting icon stays at least
        // this long even when the probe fails at once.
        auto start = std::chrono::steady_clock::now();
        PortState result = probe(host, port.port);
        std::this_thread::sleep_until(start + floor);
        post(CheckHealth{node_index, port_index, result});
    };
}

} // namespace ziruduz
