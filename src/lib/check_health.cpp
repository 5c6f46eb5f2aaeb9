#include <cerrno>
#include <string>

#include "bridge.h"
#include "log.h"
#include "platform.h"

namespace ziruduz {

namespace {

// A port that does not fit 0..65535 never reaches the resolver.
constexpr std::uint64_t kMaxPort = 65535;

} // namespace

PortState check_health(const std::string &host, std::uint64_t port)
{
    const std::string address = host + ":" + std::to_string(port);
    if (port > kMaxPort) {
        ZIRUDUZ_LOG("Failed to parse address: " + address + ", error invalid port value");
        return PortState::Disconnected;
    }

    // The text is host ':' port; splitting at the last ':' gives back the
    // host as given, so IPv6 literals without brackets resolve too.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    std::string host_text = host;
    if (host_text.size() >= 2 && host_text.front() == '[' && host_text.back() == ']')
        host_text = host_text.substr(1, host_text.size() - 2);
    const std::string service = std::to_string(port);

    plat::net_session net;
    if (!net.ok) {
        ZIRUDUZ_LOG("Failed to parse address: " + address + ", error socket library unavailable");
        return PortState::Disconnected;
    }

    plat::addrinfo_list result;
    int rc = ::getaddrinfo(host_text.c_str(), service.c_str(), &hints, &result.head);
    if (rc != 0) {
        ZIRUDUZ_LOG("Failed to parse address: " + address + ", error " + ::gai_strerror(rc));
        return PortState::Disconnected;
    }
    if (result.head == nullptr) {
        ZIRUDUZ_LOG("No valid address found for " + address);
        return PortState::Disconnected;
    }

    // Only the first address is probed, even when others would answer.
    const addrinfo *first = result.head;
    plat::socket_holder sock;
    sock.s = ::socket(first->ai_family, first->ai_socktype, first->ai_protocol);
    if (sock.s == plat::invalid_socket) {
        ZIRUDUZ_LOG("connect " + address + ", error " +
                    plat::socket_error_text(plat::last_socket_error()));
        return PortState::Disconnected;
    }
    int err = plat::connect_timeout(sock.s, first->ai_addr,
                                    static_cast<socklen_t>(first->ai_addrlen), kConnectTimeoutMs);
    sock.reset(); // closed at once, nothing sent
    if (err != 0) {
        ZIRUDUZ_LOG("connect " + address + ", error " + plat::socket_error_text(err));
        return PortState::Disconnected;
    }
    return PortState::Connected;
}

} // namespace ziruduz
