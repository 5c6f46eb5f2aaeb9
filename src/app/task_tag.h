// The shared value types of the application: port states and protocols, and
// the tags under which tasks wait in the pool and come back as actions.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ziruduz {

// Reachability shown for one port. Every port starts Silent.
enum class PortState : std::uint8_t {
    Silent = 0, // no check made yet
    Connecting = 1, // a check is queued or running
    Connected = 2, // the last result: a TCP connection was made
    Disconnected = 3, // the last result: resolution or connection failed
};

// Protocol named in a port's access entry. Only the number is ever probed,
// and always over TCP.
enum class PortProtoType : std::uint8_t {
    Tcp = 0,
    Udp = 1,
};

// "Silent", "Connecting", "Connected", "Disconnected".
const char *to_text(PortState state);
// "tcp" for 0, "udp" for any other value.
const char *to_text(PortProtoType proto);

// The knock of a node; as an action: the knock in flight has ended.
struct CallZiruduZommand {
    std::uint64_t node_index = 0;
    friend bool operator==(const CallZiruduZommand &, const CallZiruduZommand &) = default;
};

// Only ever an action: asks for a new check of one port.
struct CallCheckHealth {
    std::uint64_t node_index = 0;
    std::uint64_t port_index = 0;
    friend bool operator==(const CallCheckHealth &, const CallCheckHealth &) = default;
};

// The health check of one port (state Silent as a pool tag); as an action:
// that check has ended with `state`.
struct CheckHealth {
    std::uint64_t node_index = 0;
    std::uint64_t port_index = 0;
    PortState state = PortState::Silent;
    friend bool operator==(const CheckHealth &, const CheckHealth &) = default;
};

// Equal when the variant and all its fields are equal (std::variant's ==).
using TaskTag = std::variant<CallZiruduZommand, CallCheckHealth, CheckHealth>;

// Variant name and fields, e.g. "CheckHealth(0, 1, Connected)".
std::string to_string(const TaskTag &tag);

} // namespace ziruduz
