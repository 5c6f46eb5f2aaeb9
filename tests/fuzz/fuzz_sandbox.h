// Keeps a fuzzed run of the knock client on this machine. Fuzzed host names
// would otherwise reach the system resolver (and so a name server), and a
// fuzzed numeric address could be connected to. Included by exactly one
// source file of a fuzz executable: the definitions below take the place of
// the C library's for the whole process.
//  - getaddrinfo: numeric hosts only (no name server is ever asked);
//  - connect / sendto: loopback destinations only (127.0.0.0/8, ::1);
//    anything else fails with ECONNREFUSED / EPERM as a closed network would.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace fuzz_sandbox {

inline bool is_loopback(const sockaddr *sa)
{
    if (sa == nullptr)
        return true; // connected socket: its peer already passed connect()
    if (sa->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(sa);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) != 0;
    }
    return sa->sa_family == AF_UNIX;
}

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace fuzz_sandbox

extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **res)
{
    using fn = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static const fn real = fuzz_sandbox::next<fn>("getaddrinfo");
    addrinfo h{};
    if (hints != nullptr)
        h = *hints;
    else
        h.ai_family = AF_UNSPEC;
    h.ai_flags |= AI_NUMERICHOST;
    return real(node, service, &h, res);
}

extern "C" int connect(int fd, const sockaddr *addr, socklen_t len)
{
    using fn = int (*)(int, const sockaddr *, socklen_t);
    static const fn real = fuzz_sandbox::next<fn>("connect");
    if (addr == nullptr || !fuzz_sandbox::is_loopback(addr)) {
        errno = ECONNREFUSED;
        return -1;
    }
    return real(fd, addr, len);
}

extern "C" ssize_t sendto(int fd, const void *buf, size_t n, int flags, const sockaddr *addr,
                          socklen_t len)
{
    using fn = ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t);
    static const fn real = fuzz_sandbox::next<fn>("sendto");
    if (!fuzz_sandbox::is_loopback(addr)) {
        errno = EPERM;
        return -1;
    }
    return real(fd, buf, n, flags, addr, len);
}
