// The platform layer on POSIX systems: the child process of run_capture,
// started in a process group of its own, watched for its end and killed
// with that group on every way out.
#include "platform_impl.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace plat {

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
    const bool below =
        keep < first || keep == first || ::syscall(SYS_close_range, first, keep - 1, 0) == 0;
    const int from = keep < first ? first : keep + 1;
    if (below && ::syscall(SYS_close_range, from, ~0U, 0) == 0)
        return;
#endif
    for (int fd = first; fd < open_max; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

// A descriptor that becomes readable once the child has ended, before it is
// reaped: while it is not, its process group cannot be taken by another
// process, and killing the group reaches only what the child left behind.
// A pidfd where the system has one; elsewhere a thread that waits for the
// end without reaping and then writes to a pipe (no SIGCHLD, which belongs
// to the caller, and no polling).
class exit_watch {
public:
    explicit exit_watch(pid_t pid)
    {
#if defined(__linux__) && defined(SYS_pidfd_open)
        // Any failure (no such call, a filter that refuses it, no descriptor
        // left) falls back to the waiting thread.
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd_ >= 0)
            return;
#endif
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            return;
        try {
            waiter_ = std::thread([pid, w = p[1]] {
                siginfo_t info{};
                while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
                       errno == EINTR) {
                }
                const char done = 1;
                ssize_t n = ::write(w, &done, 1);
                (void)n;
            });
        } catch (const std::system_error &) {
            ::close(p[0]);
            ::close(p[1]);
            return;
        }
        fd_ = p[0];
        notify_ = p[1];
    }
    // The child must have ended (or been killed) before: the thread waits
    // for that.
    ~exit_watch()
    {
        if (waiter_.joinable())
            waiter_.join();
        if (fd_ >= 0)
            ::close(fd_);
        if (notify_ >= 0)
            ::close(notify_);
    }
    exit_watch(const exit_watch &) = delete;
    exit_watch &operator=(const exit_watch &) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int notify_ = -1;
    std::thread waiter_;
};

// Appends to out what fds[0] holds now, without waiting for more: once the
// child has ended, whatever it left running may keep the pipe open and
// write on.
void take_what_is_there(int fd, std::string &out, std::size_t max_out)
{
    int avail = 0;
    if (::ioctl(fd, FIONREAD, &avail) != 0 || avail <= 0)
        return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    char chunk[512];
    std::size_t left = static_cast<std::size_t>(avail);
    while (left > 0) {
        ssize_t got = ::read(fd, chunk, left < sizeof(chunk) ? left : sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        const std::size_t g = static_cast<std::size_t>(got);
        detail::keep_output(out, chunk, g, max_out);
        left -= g < left ? g : left;
    }
}
} // namespace

bool detail::run_child(const std::vector<std::string> &argv, std::string &out, std::size_t max_out,
                       int timeout_ms, int *exit_status)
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
        // A process group of its own, so that whatever the program starts
        // can be ended with it. Set here and in the parent: whichever comes
        // first, the group exists before the parent goes on.
        ::setpgid(0, 0);
        ::dup2(fds[1], STDOUT_FILENO);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, STDIN_FILENO);
        // The child gets its three standard descriptors and nothing else of
        // ours: no socket or file of the caller (a tray application has many)
        // that lacks close-on-exec. errpipe[1] closes itself at exec.
        close_from(3, errpipe[1], static_cast<int>(open_max));
        // What this process ignores is its own affair: the program meets a
        // closed pipe and the file-size limit as it would anywhere else.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        ::execv(args[0], args.data());
        int e = errno;
        ssize_t w = ::write(errpipe[1], &e, sizeof(e));
        (void)w;
        ::_exit(127);
    }
    ::setpgid(pid, pid);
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
    bool ended = false;
    bool watched = false;
    int status = 0;
    {
        exit_watch watch(pid);
        watched = watch.fd() >= 0;
        int output = fds[0];
        char chunk[512];
        // The one deadline covers the output and the wait for the end: a
        // child that closed its output may still not end.
        while (watch.fd() >= 0) {
            long left = timeout_ms - ms_since(start);
            if (left <= 0)
                break;
            pollfd p[2] = {{output, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
            int pr = ::poll(p, 2, static_cast<int>(left));
            if (pr < 0 && errno == EINTR)
                continue;
            if (pr < 0)
                break;
            if (p[1].revents != 0) {
                if (output >= 0)
                    take_what_is_there(output, out, max_out);
                ended = true;
                break;
            }
            if (output >= 0 && p[0].revents != 0) {
                ssize_t got = ::read(output, chunk, sizeof(chunk));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    output = -1; // poll skips it from now on
                    continue;
                }
                detail::keep_output(out, chunk, static_cast<std::size_t>(got), max_out);
            }
        }
        // Whatever way out: nothing of the program's group runs on after the
        // call, nor holds the caller's output open. The child is not reaped
        // yet, so neither its id nor its group can be another process's; the
        // child itself is killed as well, since it may have left the group,
        // and the wait below would then have no bound.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    ::close(fds[0]);
    pid_t w;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (ended && w == pid && WIFEXITED(status) && exit_status != nullptr)
        *exit_status = WEXITSTATUS(status);
    // Without a way to see its end the program was killed at once: it could
    // not be run, rather than ran and gave nothing.
    return watched;
}

} // namespace plat
