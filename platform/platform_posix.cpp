// The platform layer on POSIX systems.
#include "platform_impl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace plat {

// ---- secure random ------------------------------------------------------

bool secure_random(void *buf, std::size_t len)
{
    auto *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        // getrandom returns at most 32 MiB per call and may be interrupted.
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---- environment and paths ----------------------------------------------

std::string home_dir()
{
    if (const char *v = std::getenv("USERPROFILE"); v != nullptr)
        return v;
    if (const char *v = std::getenv("HOME"); v != nullptr)
        return v;
    return {};
}

std::string login_name()
{
    // getlogin needs a controlling terminal; the password entry of the real
    // user id serves where there is none.
    if (const char *n = getlogin(); n != nullptr)
        return n;
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return {};
}

std::FILE *open_private_file(const char *path, const char *mode)
{
    const bool append = mode != nullptr && mode[0] == 'a';
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path, flags, 0600);
    if (fd < 0)
        return nullptr;
    // An existing file keeps its old mode on open: narrow it as well.
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *f = ::fdopen(fd, append ? "a" : "w");
    if (f == nullptr)
        ::close(fd);
    return f;
}

bool create_private_exclusive(const char *path)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The umask may only narrow the mode; owner read and write are needed.
    if (::fchmod(fd, 0600) != 0) {
        int saved = errno;
        ::close(fd);
        std::remove(path);
        errno = saved;
        return false;
    }
    ::close(fd);
    return true;
}

bool replace_file(const char *from, const char *to)
{
    return std::rename(from, to) == 0;
}

// ---- console ------------------------------------------------------------

int detail::read_console_line(const char *prompt, char *buf, std::size_t size)
{
    // Only a real terminal counts as a console: a pipe or a closed stdin must
    // never make a prompt wait.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios old{};
    if (tcgetattr(fd, &old) != 0) {
        ::close(fd);
        return -1;
    }
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    quiet.c_lflag |= ISIG;
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    if (prompt != nullptr) {
        ssize_t w = ::write(fd, prompt, std::strlen(prompt));
        (void)w;
    }
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        ::close(fd);
        return -1;
    }
    std::size_t n = 0;
    int result = -1;
    for (;;) {
        char c = 0;
        ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || c == 4) { // end of input or Ctrl-D
            n = 0;
            break;
        }
        if (c == '\n' || c == '\r') {
            result = static_cast<int>(n);
            break;
        }
        edit_line(c, buf, n, size);
    }
    buf[n] = '\0';
    tcsetattr(fd, TCSAFLUSH, &old);
    ssize_t w = ::write(fd, "\n", 1);
    (void)w;
    ::close(fd);
    return result;
}

bool stdin_open(int *err)
{
    if (::fcntl(STDIN_FILENO, F_GETFL) == -1) {
        if (err != nullptr)
            *err = errno;
        return false;
    }
    return true;
}

// ---- child process ------------------------------------------------------

bool detail::run_child(const std::vector<std::string> &argv, std::string &out,
                       std::size_t max_out, int timeout_ms, int *exit_status)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // An exec failure must be told apart from a program that ran and failed:
    // the child writes its errno into a close-on-exec pipe.
    int errpipe[2];
    if (::pipe2(errpipe, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(errpipe[0]);
        ::close(errpipe[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, STDIN_FILENO);
        ::execv(args[0], args.data());
        int e = errno;
        ssize_t w = ::write(errpipe[1], &e, sizeof(e));
        (void)w;
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(errpipe[1]);
    int child_errno = 0;
    ssize_t er;
    do {
        er = ::read(errpipe[0], &child_errno, sizeof(child_errno));
    } while (er < 0 && errno == EINTR);
    ::close(errpipe[0]);
    if (er == static_cast<ssize_t>(sizeof(child_errno))) {
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
        return false;
    }

    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool killed = false;
    char chunk[512];
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        long left = timeout_ms - elapsed;
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int pr = ::poll(&p, 1, static_cast<int>(left));
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr == 0)
            continue; // the deadline check above ends the wait
        if (pr < 0)
            break;
        ssize_t got = ::read(fds[0], chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::size_t keep = out.size() < max_out ? max_out - out.size() : 0;
        std::size_t g = static_cast<std::size_t>(got);
        out.append(chunk, g < keep ? g : keep);
    }
    ::close(fds[0]);
    int status = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (!killed && w == pid && WIFEXITED(status) && exit_status != nullptr)
        *exit_status = WEXITSTATUS(status);
    return true;
}

// ---- sockets ------------------------------------------------------------

bool net_startup()
{
    return true;
}

void net_cleanup() {}

void close_socket(socket_t s)
{
    if (s == invalid_socket)
        return;
    ::close(s);
}

int last_socket_error()
{
    return errno;
}

std::string socket_error_text(int err)
{
    char buf[256];
    // GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(err, buf, sizeof(buf));
#else
    if (strerror_r(err, buf, sizeof(buf)) != 0)
        return "Unknown error";
    return buf;
#endif
}

long send_to(socket_t s, const void *buf, std::size_t len, const sockaddr *addr,
             socklen_t addrlen)
{
    ssize_t n;
    do {
        n = ::sendto(s, buf, len, MSG_NOSIGNAL, addr, addrlen);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

int timeout_error()
{
    return ETIMEDOUT;
}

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
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return ::fcntl(s, F_SETFL, fl) == 0;
}

bool detail::connect_pending(int err)
{
    return err == EINPROGRESS || err == EINTR;
}

} // namespace plat
