// A connection to a server for what the client sends: the knock's TCP and
// UDP forms and the plain-HTTP address lookup. Internal to the knock client
// library.
#pragma once

#include <chrono>

#include "platform.h"

using connect_clock = std::chrono::steady_clock;

// What sets one caller's connection apart from another's.
struct connect_plan {
    const char *who; // names the caller in the failure message
    int timeout_ms; // the bound, counted from the end of the resolution
    bool ipv4_only; // other addresses are skipped, each with a debug line
    bool late_attempts; // an address reached after the bound still gets an
        // attempt that waits no more; else it counts as
        // timed out without one
    bool bound_send; // a send on the connection fails too once the bound
        // is over (it gets at least 1 ms)
};

// Milliseconds until deadline, 0 once it is past.
int ms_until(connect_clock::time_point deadline);

// Resolves host and port with hints, then tries the addresses in turn until
// one connects within the bound. true with sock holding the connection and
// *deadline (when not null) the end of the bound; false after logging the
// resolver's error or "<who>: Could not create socket: " and the last
// address's error.
bool connect_in_turn(const char *host, const char *port, const addrinfo &hints,
                     const connect_plan &plan, plat::socket_holder &sock,
                     connect_clock::time_point *deadline);
