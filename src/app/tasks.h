// The three kinds of work the model puts into the pool. Each owns copies of
// what it needs, never touches the model, and posts exactly one action.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app_data.h"

namespace ziruduz {

// The least time between the start of a single-port re-check and its result.
constexpr std::chrono::milliseconds kRecheckFloor{200};

// Runs `knock` on its copy of the node, then, whatever the outcome, posts
// the tag it was run with.
Work make_knock_task(Node node, KnockFn knock, ActionSink post);
// Probes host:port once and posts CheckHealth(node, port, result).
Work make_health_check_task(std::string host, PortDetail port, std::uint64_t node_index,
                            std::uint64_t port_index, ProbeFn probe, ActionSink post);
// As the health check, but the result is posted no sooner than `floor`
// after the task began.
Work make_recheck_task(std::string host, PortDetail port, std::uint64_t node_index,
                       std::uint64_t port_index, ProbeFn probe, ActionSink post,
                       std::chrono::milliseconds floor = kRecheckFloor);

} // namespace ziruduz
