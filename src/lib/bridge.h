// Runs the knock client inside this process, and the TCP reachability probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dozeri.h"
#include "node.h"

namespace ziruduz {

// The knock client's entry: dozeri_command, or a stand-in of a test that
// watches the exact vector the client receives.
using ClientEntry = int (*)(int argc, char **argv);

// Status returned when an argument holds a NUL byte and the client is not
// called.
constexpr int kArgumentsNotConvertible = -1;

// Converts `args` into argc and a null-terminated vector of NUL-terminated
// strings, calls the client's entry on this thread and returns its status.
int call_dozeri_command(const std::vector<std::string> &args, ClientEntry entry = &dozeri_command);
// "dozeri", "-n", node.name.
std::vector<std::string> knock_arguments(const Node &node);
int call_dozeri_command_by_node(const Node &node, ClientEntry entry = &dozeri_command);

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
