/*
 * Builds the file situations the client's tests need and runs code under a time limit. `names_in`
 * lists a directory in sorted order. `all` pairs each shape of file with the verdict the client
 * should reach, and `make` builds that shape at a path after clearing the path and its ".target"
 * companion. `client_says` turns a verdict into the exact line expected from the client.
 * `run_bounded` runs a body in a forked child under a deadline and returns its text through a
 * pipe, which `pack` and `unpack` let carry several strings. `limit_file_size` caps how large a
 * file the process may write.
 */
#include "file_kinds.h"

#include <algorithm>
#include <filesystem>

// Sorted so a comparison with an expected list does not depend on iteration order;
// directory_iterator never yields "." or "..", and it throws if dir cannot be opened.
std::vector<std::string> file_kinds::names_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
#include <sys/resource.h>

#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace file_kinds {

const char *reason(verdict v)
{
    // Both reading verdicts give "", though client_says returns before asking for them.
    switch (v) {
    case verdict::not_regular: return "it is not a regular file";
    case verdict::foreign_owner: return "it is owned by another user";
    case verdict::shared_write: return "its group or other users can write to it";
    case verdict::read:
    case verdict::read_with_warning: break;
    }
    return "";
}

// For example, a FIFO at /h/rc gives "[*] Refusing to use /h/rc: it is not a regular file.\n".
std::string client_says(verdict v, const std::string &path)
{
    if (v == verdict::read)
        return "";
    if (v == verdict::read_with_warning)
        return "[-] Warning: " + path + " is readable by other users.\n";
    return "[*] Refusing to use " + path + ": " + reason(v) + ".\n";
}

std::string other_user_name()
{
    // Falls back to the number when other_user has no passwd entry, so an expected message can
    // still be built.
    const passwd *pw = ::getpwuid(other_user);
    return pw != nullptr ? std::string(pw->pw_name) : std::to_string(other_user);
}

const std::vector<kind> &all()
{
    // Each row gives a name, a shape, a mode, whether another user owns the file, and the verdict;
    // for link shapes the mode and owner go to the ".target" file, not the link, and make never
    // reads the mode of link_to_zero.
    static const std::vector<kind> kinds = {
        {"owner-only file", shape::plain, 0600, false, verdict::read},
        {"readable by others", shape::plain, 0644, false, verdict::read_with_warning},
        {"readable by its group", shape::plain, 0640, false, verdict::read_with_warning},
        {"writable by its group", shape::plain, 0620, false, verdict::shared_write},
        {"writable by others", shape::plain, 0602, false, verdict::shared_write},
        {"owned by another user", shape::plain, 0600, true, verdict::foreign_owner},
        {"link to an owner-only file", shape::link, 0600, false, verdict::read},
        {"link to a file of another user", shape::link, 0600, true, verdict::foreign_owner},
        {"link to a group-writable file", shape::link, 0620, false, verdict::shared_write},
        {"a FIFO", shape::fifo, 0600, false, verdict::not_regular},
        {"link to /dev/zero", shape::link_to_zero, 0, false, verdict::not_regular},
        {"a directory", shape::directory, 0700, false, verdict::not_regular},
    };
    return kinds;
}

// A link kind's regular file sits beside the link under this name, so remove clears both.
std::string target_of(const std::string &path) { return path + ".target"; }

void remove(const std::string &path)
{
    std::error_code ec;
    // The error_code form makes removing a path that is not there a no-op rather than a throw.
    std::filesystem::remove_all(path, ec);
    std::filesystem::remove_all(target_of(path), ec);
}

namespace {

std::string failed(const char *what, const std::string &path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The regular file of a plain or link kind, at file.
std::string make_regular(const kind &k, const std::string &file, const std::string &content)
{
    {
        // The inner scope closes the stream before chmod and chown touch the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush())
            return "cannot write " + file;
    }
    if (::chmod(file.c_str(), k.mode) != 0)
        return failed("chmod", file);
    if (k.other_owner && ::chown(file.c_str(), other_user, other_user) != 0)
        return failed("chown", file);
    return {};
}

} // namespace

made make(const kind &k, const std::string &path, const std::string &content)
{
    made m;
    // A skip means this row cannot run for the current user, while error means making the file
    // failed; callers tell the two apart.
    if (k.other_owner && ::geteuid() != 0) {
        m.skip = std::string(k.name) + ": only root can give a file to another user";
        return m;
    }
    // Clears any earlier remnant so that mkfifo, symlink or mkdir do not fail with EEXIST.
    remove(path);
    switch (k.how) {
    case shape::plain: m.error = make_regular(k, path, content); break;
    case shape::link:
        m.error = make_regular(k, target_of(path), content);
        if (m.error.empty() && ::symlink(target_of(path).c_str(), path.c_str()) != 0)
            m.error = failed("symlink", path);
        break;
    case shape::fifo:
        if (::mkfifo(path.c_str(), k.mode) != 0)
            m.error = failed("mkfifo", path);
        break;
    case shape::link_to_zero:
        if (::symlink("/dev/zero", path.c_str()) != 0)
            m.error = failed("symlink", path);
        break;
    case shape::directory:
        if (::mkdir(path.c_str(), k.mode) != 0)
            m.error = failed("mkdir", path);
        break;
    }
    m.ok = m.error.empty();
    return m;
}

namespace {

int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // A pidfd polls readable once the process exits; where the call is missing, -1 with ENOSYS
    // leaves run_bounded relying on the pipe alone.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void write_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // Loops over partial writes and retries on EINTR; any other failure stops writing.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string describe_status(int status)
{
    // An empty string means the child exited with status 0; run_bounded treats that as no failure.
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0
                   ? std::string()
                   : "the child ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "the child was ended by signal " + std::to_string(WTERMSIG(status));
    return "the child ended in an unknown way";
}

} // namespace

// The child runs body and sends its result through the pipe, exiting 3 if body throws. The parent
// polls the pipe and the pidfd until both are finished or the deadline passes, then reaps the
// child.
bounded run_bounded(const std::function<std::string()> &body, std::chrono::milliseconds deadline)
{
    bounded r;
    int fds[2];
    // Close-on-exec: a program the body starts does not hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        r.failure = failed("pipe2", "");
        return r;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        r.failure = failed("fork", "");
        ::close(fds[0]);
        ::close(fds[1]);
        return r;
    }
    if (pid == 0) {
        ::close(fds[0]);
        int rc = 0;
        try {
            // Running body in a child keeps a hang or crash from taking the test process down with
            // it.
            write_all(fds[1], body());
        } catch (...) {
            rc = 3;
        }
        ::close(fds[1]);
        // No exit handlers: they belong to the parent's test run.
        ::_exit(rc);
    }
    ::close(fds[1]);
    // The child's end is seen through a pidfd where there is one, else
    // through the pipe closing (the body's own children do not hold it).
    const int pidfd = open_pidfd(pid);
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool pipe_open = true;
    bool exited = false;
    // Continues while output may still arrive, or while the exit is unseen and a pidfd exists to
    // see it.
    while (pipe_open || (!exited && pidfd >= 0)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // poll ignores entries whose fd is negative, so a source that is finished, or a pidfd of
        // -1, is switched off this way.
        pollfd p[2] = {{fds[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (!pipe_open)
            p[0].fd = -1;
        if (exited)
            p[1].fd = -1;
        // The timeout is recomputed on each pass, so the total wait stays within the deadline.
        const int n = ::poll(p, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (p[0].revents != 0) {
            char buf[4096];
            const ssize_t got = ::read(fds[0], buf, sizeof buf);
            if (got > 0)
                r.output.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                pipe_open = false;
        }
        if (p[1].revents != 0)
            exited = true;
    }
    int status = 0;
    // Killed and reaped at the deadline, so no zombie or stray child is left behind.
    if (pipe_open || (!exited && pidfd >= 0)) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
        r.failure =
            "still running after " + std::to_string(deadline.count()) + " ms: it hangs (killed)";
    } else {
        (void)::waitpid(pid, &status, 0);
        r.failure = describe_status(status);
    }
    ::close(fds[0]);
    if (pidfd >= 0)
        ::close(pidfd);
    return r;
}

// Length-prefixed, so a field may hold colons: {"ab", ""} packs to "2:ab0:".
std::string pack(const std::vector<std::string> &fields)
{
    std::string text;
    for (const std::string &f : fields)
        text += std::to_string(f.size()) + ":" + f;
    return text;
}

std::vector<std::string> unpack(const std::string &text)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t colon = text.find(':', at);
        if (colon == std::string::npos)
            break;
        const std::size_t len = std::stoul(text.substr(at, colon - at));
        // substr stops at the end of text if len runs past it, so a truncated field comes back
        // shorter.
        fields.push_back(text.substr(colon + 1, len));
        at = colon + 1 + len;
    }
    return fields;
}

bool limit_file_size(long long bytes)
{
    // Passing the limit raises SIGXFSZ, which ends the process by default; with it ignored, the
    // write fails with EFBIG ("File too large") instead.
    plat::ignore_file_size_signal();
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    // Only the soft limit changes and rlim_max is kept; with 0 bytes, any write that would grow a
    // file fails.
    lim.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

} // namespace file_kinds
#endif
