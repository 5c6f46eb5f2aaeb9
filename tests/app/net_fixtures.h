// Local TCP endpoints on 127.0.0.1 for the reachability probes.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

// A listening socket on an ephemeral port of 127.0.0.1.
class TcpListener {
public:
    explicit TcpListener(int backlog = 16);
    ~TcpListener();
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // Accepts one connection within timeout_ms; -1 when none came.
    int accept_one(int timeout_ms);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 on which nothing listens (bound once, then closed).
std::uint16_t closed_port();

// A listener whose accept queue is full, so further connection attempts get
// no answer and a connect runs into its time-out.
class SaturatedListener {
public:
    SaturatedListener();
    ~SaturatedListener();
    std::uint16_t port() const { return listener_.port(); }
    // False when this system answers even a full queue (then the caller
    // cannot test the time-out this way).
    bool saturated() const { return saturated_; }

private:
    TcpListener listener_;
    std::vector<int> fillers_;
    bool saturated_ = false;
};

// A UDP socket on an ephemeral port of 127.0.0.1.
class UdpListener {
public:
    UdpListener();
    ~UdpListener();
    std::uint16_t port() const { return port_; }
    // One datagram within timeout_ms; empty when none arrived.
    std::vector<unsigned char> receive(int timeout_ms);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace testing_support
