// Runs the knock client inside this process, and the TCP reachability probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node.h"

namespace ziruduz {

// The knock client's entry, behind a pointer so that tests can watch the
// exact vector the client receives. Defaults to dozeri_command.
using ClientEntry = int (*)(int argc, char **argv);
void set_client_entry(ClientEntry entry);

// Status returned when an argument holds a NUL byte and the client is not
// called.
constexpr int kArgumentsNotConvertible = -1;

// Converts `args` into argc and a null-terminated vector of NUL-terminated
// strings, calls the client on this thread and returns its status.
int call_dozeri_command(const std::vector<std::string> &args);
// "dozeri", "-n", node.name.
std::vector<std::string> knock_arguments(const Node &node);
int call_dozeri_command_by_node(const Node &node);

// USERPROFILE (HOME as fallback on non-Windows builds). When there is none
// or it is not valid UTF-8, prints "Unable to determine USERPROFILE
// directory" and the reason on stderr and ends the process with status 101.
std::string home_dir();

// Connect time-out of one probe.
constexpr int kConnectTimeoutMs = 5000;

// One TCP probe of host:port: the first resolved address only, a 5 s
// connect time-out, closed at once without data. Connected or
// Disconnected; every failure logs one line.
PortState check_health(const std::string &host, std::uint64_t port);

} // namespace ziruduz
