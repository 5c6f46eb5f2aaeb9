#include "net_fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t bound_port(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        throw std::runtime_error("getsockname");
    return ntohs(a.sin_port);
}

} // namespace

TcpListener::TcpListener(int backlog)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        ::listen(fd_, backlog) != 0)
        throw std::runtime_error("tcp listener");
    port_ = bound_port(fd_);
}

TcpListener::~TcpListener()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// poll waits at most timeout_ms for a pending connection. The result is -1 on time-out or poll
// error. Otherwise it is accept's result, a new descriptor that the caller must close.
int TcpListener::accept_one(int timeout_ms)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1)
        return -1;
    return ::accept(fd_, nullptr, nullptr);
}

std::uint16_t closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
        throw std::runtime_error("closed port");
    std::uint16_t port = bound_port(fd);
    ::close(fd);
    return port;
}

// Backlog 0 keeps the accept queue as small as the system allows. Nothing ever accepts, so queued
// connects pile up.
SaturatedListener::SaturatedListener() : listener_(0)
{
    // Fill the accept queue with non-blocking connects until one of them
    // is left unanswered for a while.
    for (int i = 0; i < 64 && !saturated_; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        sockaddr_in a = loopback(listener_.port());
        int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        fillers_.push_back(fd);
        // A connect that completed at once means the queue still had room, so the loop tries the
        // next filler.
        if (rc == 0)
            continue;
        if (errno != EINPROGRESS)
            break;
        pollfd p{fd, POLLOUT, 0};
        // A zero result means the socket did not become writable within 300 ms. That connect is
        // left unanswered, the wanted state, and the loop stops. Otherwise it stops after 64
        // attempts.
        if (::poll(&p, 1, 300) == 0)
            saturated_ = true;
    }
}

SaturatedListener::~SaturatedListener()
{
    for (int fd : fillers_)
        ::close(fd);
}

UdpListener::UdpListener()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
        throw std::runtime_error("udp listener");
    port_ = bound_port(fd_);
}

UdpListener::~UdpListener()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<unsigned char> UdpListener::receive(int timeout_ms)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1)
        return {};
    // 65536 bytes hold any UDP payload, so a datagram is never cut short.
    std::vector<unsigned char> buf(65536);
    long n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0)
        return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

} // namespace testing_support
