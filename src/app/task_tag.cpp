/*
 * Turns the port-state and protocol enums and the task tags into the text used in log lines.
 * to_text names one enum value, and to_string picks the held tag type at compile time and prints
 * its name with its fields.
 */
#include "task_tag.h"

#include <type_traits>

namespace ziruduz {

const char *to_text(PortState state)
{
    switch (state) {
    case PortState::Silent: return "Silent";
    case PortState::Connecting: return "Connecting";
    case PortState::Connected: return "Connected";
    case PortState::Disconnected: return "Disconnected";
    }
    // A number cast into PortState that is outside the four named values falls through the switch
    // and is shown as Silent.
    return "Silent"; // not reachable for the four named values
}

const char *to_text(PortProtoType proto)
{
    return static_cast<std::uint8_t>(proto) == 0 ? "tcp" : "udp";
}

std::string to_string(const TaskTag &tag)
{
    return std::visit(
        [](const auto &t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            // The final else takes whatever type is left, which is CheckHealth. A fourth
            // alternative added to TaskTag would also land there and would compile only if it has
            // node_index, port_index and state.
            if constexpr (std::is_same_v<T, CallZiruduZommand>)
                return "CallZiruduZommand(" + std::to_string(t.node_index) + ")";
            else if constexpr (std::is_same_v<T, CallCheckHealth>)
                return "CallCheckHealth(" + std::to_string(t.node_index) + ", " +
                       std::to_string(t.port_index) + ")";
            else
                return "CheckHealth(" + std::to_string(t.node_index) + ", " +
                       std::to_string(t.port_index) + ", " + to_text(t.state) + ")";
        },
        tag);
}

} // namespace ziruduz
