// The connect within a bound that the knock and the address lookup share.
#include "net_connect.h"

#include <algorithm>

#include "log_msg.h"

// duration_cast rounds toward zero, so a deadline 0.4 ms away gives 0, the same as one already
// past.
int ms_until(connect_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - connect_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool connect_in_turn(const char *host, const char *port, const addrinfo &hints,
                     const connect_plan &plan, plat::socket_holder &sock,
                     connect_clock::time_point *deadline)
{
    plat::addrinfo_list results;
    int gai = getaddrinfo(host, port, &hints, &results.head);
    if (gai != 0) {
        log_msg(LOG_VERBOSITY_ERROR, "error in getaddrinfo: %s", gai_strerror(gai));
        return false;
    }
    // One bound for all addresses, counted after getaddrinfo returns, so the resolver's time is
    // not charged to the connects, and a slow first address shortens the time left for the rest.
    const auto end = connect_clock::now() + std::chrono::milliseconds(plan.timeout_ms);
    int last_err = 0;
    for (addrinfo *rp = results.head; rp != nullptr; rp = rp->ai_next) {
        if (plan.ipv4_only && rp->ai_family != AF_INET) {
            log_msg(LOG_VERBOSITY_DEBUG, "Non-IPv4 resolution");
            continue;
        }
        plat::socket_t s = socket(rp->ai_family, rp->ai_socktype, rp->ai_protocol);
        if (s == plat::invalid_socket) {
            last_err = plat::last_socket_error();
            continue;
        }
        const int left = ms_until(end);
        // With no time left, late_attempts still calls connect_timeout with 0; otherwise the
        // address gets the timeout error without any connect.
        int err = left > 0 || plan.late_attempts
                      ? plat::connect_timeout(s, rp->ai_addr,
                                              static_cast<socklen_t>(rp->ai_addrlen), left)
                      : plat::timeout_error();
        // The send bound is the time still left, raised to 1 ms when none is.
        if (err == 0 && plan.bound_send && !plat::set_send_timeout(s, std::max(ms_until(end), 1)))
            err = plat::last_socket_error();
        if (err != 0) {
            last_err = err;
            plat::close_socket(s);
            continue;
        }
        // sock owns the socket only on success; every failed socket was closed in the loop.
        sock.s = s;
        if (deadline != nullptr)
            *deadline = end;
        return true;
    }
    // last_err stays 0 when each address was skipped as non-IPv4.
    log_msg(LOG_VERBOSITY_ERROR, "%s: Could not create socket: %s", plan.who,
            plat::socket_error_text(last_err).c_str());
    return false;
}
