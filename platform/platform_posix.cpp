// The platform layer on POSIX systems.
#include "platform_impl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#  include <sys/prctl.h>
#endif
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

bool flush_to_disk(std::FILE *f)
{
    if (std::fflush(f) != 0)
        return false;
    return ::fsync(::fileno(f)) == 0;
}

bool final_path(const char *path, std::string &out)
{
    struct stat st{};
    if (::lstat(path, &st) != 0)
        return false;
    if (!S_ISLNK(st.st_mode)) {
        out = path;
        return true;
    }
    char *resolved = ::realpath(path, nullptr);
    if (resolved == nullptr)
        return false;
    out = resolved;
    std::free(resolved);
    return true;
}

// ---- process ------------------------------------------------------------

void disable_core_dumps()
{
#ifdef __linux__
    // Not dumpable also keeps other processes of the same user from reading
    // this one's memory through ptrace or /proc/PID/mem.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

void ignore_broken_pipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}

// ---- console ------------------------------------------------------------

namespace {
// What the prompt's signal handler needs to give the terminal its echo back.
// One prompt at a time: the console is one per process.
constexpr int prompt_signals[] = {SIGINT, SIGHUP, SIGTERM};
constexpr std::size_t prompt_signal_count = sizeof(prompt_signals) / sizeof(prompt_signals[0]);
int prompt_fd = -1;
termios prompt_saved{};
struct sigaction prompt_previous[prompt_signal_count];
bool prompt_caught[prompt_signal_count];
volatile sig_atomic_t prompt_interrupted = 0;

// Only async-signal-safe calls: put echo back, hand the signal on to what
// was there before, and raise it again; it is blocked while this runs and
// arrives as soon as the handler returns, so the default action ends the
// process with the terminal as it was.
void restore_and_reraise(int sig)
{
    const int saved_errno = errno;
    if (prompt_fd >= 0)
        tcsetattr(prompt_fd, TCSANOW, &prompt_saved);
    for (std::size_t i = 0; i < prompt_signal_count; ++i) {
        if (prompt_signals[i] == sig && prompt_caught[i]) {
            sigaction(sig, &prompt_previous[i], nullptr);
            prompt_caught[i] = false;
        }
    }
    prompt_interrupted = 1;
    raise(sig);
    errno = saved_errno;
}

void catch_prompt_signals(int fd, const termios &saved)
{
    prompt_fd = fd;
    prompt_saved = saved;
    prompt_interrupted = 0;
    struct sigaction act{};
    act.sa_handler = restore_and_reraise;
    sigemptyset(&act.sa_mask);
    for (int sig : prompt_signals)
        sigaddset(&act.sa_mask, sig);
    for (std::size_t i = 0; i < prompt_signal_count; ++i) {
        prompt_caught[i] = false;
        struct sigaction old{};
        if (sigaction(prompt_signals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue; // an ignored signal stays ignored
        prompt_previous[i] = old;
        prompt_caught[i] = sigaction(prompt_signals[i], &act, nullptr) == 0;
    }
}

void release_prompt_signals()
{
    for (std::size_t i = 0; i < prompt_signal_count; ++i) {
        if (prompt_caught[i])
            sigaction(prompt_signals[i], &prompt_previous[i], nullptr);
        prompt_caught[i] = false;
    }
    prompt_fd = -1;
}
} // namespace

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
    catch_prompt_signals(fd, old);
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        release_prompt_signals();
        ::close(fd);
        return -1;
    }
    std::size_t n = 0;
    int result = -1;
    for (;;) {
        char c = 0;
        ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR && prompt_interrupted == 0)
            continue;
        // A signal that a handler of the caller's took ends the prompt: the
        // terminal echoes again from then on.
        if (r <= 0 || c == 4) { // end of input, Ctrl-D, or a signal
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
    release_prompt_signals();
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

namespace {
long ms_since(const timespec &start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// Closes every descriptor from first on except keep; async-signal-safe.
void close_from(int first, int keep, int open_max)
{
#if defined(__linux__) && defined(SYS_close_range)
    const bool below = keep < first ||
                       keep == first || ::syscall(SYS_close_range, first, keep - 1, 0) == 0;
    const int from = keep < first ? first : keep + 1;
    if (below && ::syscall(SYS_close_range, from, ~0U, 0) == 0)
        return;
#endif
    for (int fd = first; fd < open_max; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}
} // namespace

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

    // Highest descriptor the child may have to close, found before fork:
    // between fork and exec only async-signal-safe calls are allowed.
    long open_max = ::sysconf(_SC_OPEN_MAX);
    if (open_max < 0 || open_max > 65536)
        open_max = 65536;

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
        // The child gets its three standard descriptors and nothing else of
        // ours: no socket or file of the caller (a tray application has many)
        // that lacks close-on-exec. errpipe[1] closes itself at exec.
        close_from(3, errpipe[1], static_cast<int>(open_max));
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
        long left = timeout_ms - ms_since(start);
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
    // A child that closed its output may still not end: the same deadline
    // holds for the wait for its exit.
    int status = 0;
    pid_t w = 0;
    while (!killed) {
        w = ::waitpid(pid, &status, WNOHANG);
        if (w < 0 && errno == EINTR)
            continue;
        if (w != 0)
            break;
        if (ms_since(start) >= timeout_ms) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        timespec nap{0, 5 * 1000000L};
        ::nanosleep(&nap, nullptr);
    }
    if (killed) {
        do {
            w = ::waitpid(pid, &status, 0);
        } while (w < 0 && errno == EINTR);
    }
    if (!killed && w == pid && WIFEXITED(status) && exit_status != nullptr)
        *exit_status = WEXITSTATUS(status);
    return true;
}

// ---- files the client trusts ----------------------------------------------

file_trust check_trusted_fd(int fd, bool *readable_by_others)
{
    if (readable_by_others != nullptr)
        *readable_by_others = false;
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return file_trust::unknown;
    if (!S_ISREG(st.st_mode))
        return file_trust::not_regular;
    // The effective user is the one whose authority the file's contents use.
    if (st.st_uid != ::geteuid())
        return file_trust::foreign_owner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return file_trust::shared_write;
    if (readable_by_others != nullptr)
        *readable_by_others = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return file_trust::trusted;
}

std::FILE *open_trusted_file(const char *path, file_trust *verdict,
                             bool *readable_by_others)
{
    if (readable_by_others != nullptr)
        *readable_by_others = false;
    // O_NONBLOCK: a FIFO with no writer or a device that waits for a carrier
    // opens at once and is then refused by the check, instead of hanging.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *verdict = file_trust::open_failed;
        return nullptr;
    }
    *verdict = check_trusted_fd(fd, readable_by_others);
    std::FILE *f = nullptr;
    if (*verdict == file_trust::trusted) {
        // A regular file never blocks; plain reads from here on.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl != -1)
            (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        f = ::fdopen(fd, "rb");
        if (f == nullptr)
            *verdict = file_trust::unknown;
    }
    if (f == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

private_writer::~private_writer()
{
    if (f_ != nullptr)
        std::fclose(f_);
}

bool private_writer::open(const char *path, bool append)
{
    target_ = path;
    // No O_TRUNC: the file is emptied only once it is known to be ours.
    const int fd = ::open(path,
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                              O_CLOEXEC | (append ? O_APPEND : 0),
                          0600);
    if (fd < 0)
        return false;
    struct stat st{};
    int refused = 0;
    if (::fstat(fd, &st) != 0)
        refused = errno;
    else if (!S_ISREG(st.st_mode))
        refused = EINVAL;
    else if (st.st_uid != ::geteuid())
        refused = EPERM;
    else if (st.st_nlink != 1)
        refused = EMLINK;
    // An existing file keeps its old mode on open: narrow it as well.
    else if (::fchmod(fd, 0600) != 0 || (!append && ::ftruncate(fd, 0) != 0))
        refused = errno;
    if (refused == 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl != -1)
            (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        f_ = ::fdopen(fd, append ? "ab" : "wb");
        if (f_ == nullptr)
            refused = errno;
    }
    if (refused != 0) {
        ::close(fd);
        errno = refused;
        return false;
    }
    return true;
}

bool private_writer::commit()
{
    if (f_ == nullptr) {
        errno = EBADF;
        return false;
    }
    const bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
    const int saved = errno;
    const bool closed = std::fclose(f_) == 0;
    f_ = nullptr;
    if (!ok)
        errno = saved;
    return ok && closed;
}

std::FILE *open_private_exclusive(const char *path)
{
    // O_EXCL fails on anything in place, a dangling link included.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // The umask may only narrow the mode; owner read and write are needed.
    std::FILE *f = nullptr;
    if (::fchmod(fd, 0600) == 0)
        f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        const int saved = errno;
        ::close(fd);
        std::remove(path);
        errno = saved;
    }
    return f;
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

bool set_send_timeout(socket_t s, int timeout_ms)
{
    timeval tv{};
    if (timeout_ms > 0) {
        tv.tv_sec = timeout_ms / 1000;
        tv.tv_usec = (timeout_ms % 1000) * 1000;
    }
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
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
