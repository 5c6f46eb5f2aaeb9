// The platform layer on POSIX systems: sockets, whose sends never raise
// SIGPIPE.
#include "platform_impl.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace plat {

// ---- sockets ------------------------------------------------------------

bool net_startup() { return true; }

void net_cleanup() {}

// An invalid socket is skipped, so a caller may close one that never opened.
void close_socket(socket_t s)
{
    if (s == invalid_socket)
        return;
    ::close(s);
}

// Reads errno as it stands, so it must come straight after the failing call, before anything else
// can change errno.
int last_socket_error() { return errno; }

std::string socket_error_text(int err)
{
    char buf[256];
    // GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(err, buf, sizeof(buf));
#else
    // The XSI form returns nonzero for an unknown number or a buffer too small, and the fixed text
    // is used then.
    if (strerror_r(err, buf, sizeof(buf)) != 0)
        return "Unknown error";
    return buf;
#endif
}

long send_to(socket_t s, const void *buf, std::size_t len, const sockaddr *addr, socklen_t addrlen)
{
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a send on a closed connection into an EPIPE failure instead of
        // SIGPIPE.
        n = ::sendto(s, buf, len, MSG_NOSIGNAL, addr, addrlen);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

bool set_send_timeout(socket_t s, int timeout_ms)
{
    timeval tv{};
    // Zero or below leaves tv at zero, which SO_SNDTIMEO takes as no bound; 1500 ms gives 1 s and
    // 500000 µs.
    if (timeout_ms > 0) {
        tv.tv_sec = timeout_ms / 1000;
        tv.tv_usec = (timeout_ms % 1000) * 1000;
    }
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

int timeout_error() { return ETIMEDOUT; }

long detail::send_once(socket_t s, const char *buf, std::size_t len)
{
    ssize_t n;
    do {
        n = ::send(s, buf, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long detail::recv_once(socket_t s, char *buf, std::size_t len)
{
    ssize_t n;
    do {
        n = ::recv(s, buf, len, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

int detail::wait_socket(socket_t s, bool want_write, int timeout_ms)
{
    pollfd p{s, static_cast<short>(want_write ? POLLOUT : POLLIN), 0};
    for (;;) {
        // After EINTR the wait starts again with the whole timeout; an error or hang-up on the
        // socket also counts as ready.
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 ? 1 : (r == 0 ? 0 : -1);
    }
}

bool detail::set_blocking(socket_t s, bool blocking)
{
    int fl = ::fcntl(s, F_GETFL, 0);
    if (fl < 0)
        return false;
    // Only O_NONBLOCK changes; the other file status flags are kept.
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return ::fcntl(s, F_SETFL, fl) == 0;
}

// An interrupted connect goes on in the background, as a nonblocking one does.
bool detail::connect_pending(int err) { return err == EINPROGRESS || err == EINTR; }

} // namespace plat
