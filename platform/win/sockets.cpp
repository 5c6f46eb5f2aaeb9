// The platform layer on Windows: sockets, through Winsock.
#include "platform_impl.h"

#include <string>

#include <windows.h>

namespace plat {

// ---- sockets ------------------------------------------------------------

bool net_startup()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void net_cleanup() { WSACleanup(); }

void close_socket(socket_t s)
{
    if (s == invalid_socket)
        return;
    closesocket(s);
}

int last_socket_error() { return WSAGetLastError(); }

std::string socket_error_text(int err)
{
    char *msg = nullptr;
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<LPSTR>(&msg), 0, nullptr);
    std::string text = n > 0 && msg != nullptr ? std::string(msg, n) : "Unknown error";
    if (msg != nullptr)
        LocalFree(msg);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Winsock raises no signal on a closed peer: no flag needed for send.
long send_to(socket_t s, const void *buf, std::size_t len, const sockaddr *addr, socklen_t addrlen)
{
    return ::sendto(s, static_cast<const char *>(buf), static_cast<int>(len), 0, addr, addrlen);
}

bool set_send_timeout(socket_t s, int timeout_ms)
{
    DWORD ms = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0;
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&ms),
                        sizeof(ms)) == 0;
}

int timeout_error() { return WSAETIMEDOUT; }

long detail::send_once(socket_t s, const char *buf, std::size_t len)
{
    return ::send(s, buf, static_cast<int>(len), 0);
}

long detail::recv_once(socket_t s, char *buf, std::size_t len)
{
    return ::recv(s, buf, static_cast<int>(len), 0);
}

int detail::wait_socket(socket_t s, bool want_write, int timeout_ms)
{
    // select, not WSAPoll: WSAPoll never reports a refused connect on many
    // Windows releases, and select is there with every Winsock version. A
    // failed connect shows in the exception set; SO_ERROR then tells why.
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    if (want_write) {
        FD_SET(s, &wr);
        FD_SET(s, &ex);
    } else {
        FD_SET(s, &rd);
    }
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int r = ::select(0, &rd, &wr, &ex, timeout_ms < 0 ? nullptr : &tv);
    return r > 0 ? 1 : (r == 0 ? 0 : -1);
}

bool detail::set_blocking(socket_t s, bool blocking)
{
    u_long nb = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nb) == 0;
}

bool detail::connect_pending(int err) { return err == WSAEWOULDBLOCK; }

} // namespace plat
