#include "platform.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#  include <windows.h>
#  include <aclapi.h>
#  include <bcrypt.h>
#  include <conio.h>
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <pwd.h>
#  include <signal.h>
#  include <sys/random.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <termios.h>
#  include <time.h>
#  include <unistd.h>
#endif

namespace plat {

// ---- secure random ------------------------------------------------------

bool secure_random(void *buf, std::size_t len)
{
    auto *p = static_cast<unsigned char *>(buf);
#ifdef _WIN32
    while (len > 0) {
        ULONG chunk = len > 0x10000000 ? 0x10000000 : static_cast<ULONG>(len);
        if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return false;
        p += chunk;
        len -= chunk;
    }
    return true;
#else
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
#endif
}

// ---- environment and paths ----------------------------------------------

std::string home_dir()
{
    if (const char *v = std::getenv("USERPROFILE"); v != nullptr)
        return v;
#ifndef _WIN32
    if (const char *v = std::getenv("HOME"); v != nullptr)
        return v;
#endif
    return {};
}

std::string login_name()
{
#ifdef _WIN32
    char name[257];
    DWORD size = sizeof(name);
    if (GetUserNameA(name, &size))
        return name;
    return {};
#else
    // getlogin needs a controlling terminal; the password entry of the real
    // user id serves where there is none.
    if (const char *n = getlogin(); n != nullptr)
        return n;
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return {};
#endif
}

std::string join_path(const std::string &dir, const std::string &name)
{
    if (dir.empty())
        return name;
    std::string out = dir;
    char last = out.back();
    if (last != path_separator && last != '/')
        out += path_separator;
    out += name;
    return out;
}

#ifdef _WIN32
namespace {
// The Windows form of mode 0600: a protected access list (nothing inherited
// from the folder) whose only entry gives the current user full access.
// A file outside the profile, say in a shared folder, would otherwise be
// open to whoever that folder admits.
bool make_owner_only(const char *path)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD len = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    std::vector<unsigned char> user(len);
    const bool got = len > 0 && GetTokenInformation(token, TokenUser, user.data(), len, &len);
    CloseHandle(token);
    if (!got)
        return false;
    EXPLICIT_ACCESS_A entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = static_cast<LPSTR>(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
    PACL acl = nullptr;
    if (SetEntriesInAclA(1, &entry, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    std::string name = path;
    const DWORD rc = SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION |
                                               PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return rc == ERROR_SUCCESS;
}
} // namespace
#endif

std::FILE *open_private_file(const char *path, const char *mode)
{
    const bool append = mode != nullptr && mode[0] == 'a';
#ifdef _WIN32
    std::FILE *f = std::fopen(path, append ? "ab" : "wb");
    if (f == nullptr)
        return nullptr;
    // An existing file keeps its old access list on open: narrow it as well.
    if (!make_owner_only(path)) {
        std::fclose(f);
        errno = EACCES;
        return nullptr;
    }
    return f;
#else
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
#endif
}

bool create_private_exclusive(const char *path)
{
#ifdef _WIN32
    // The CRT's fopen ignores the "x" mode; _O_EXCL is the exclusive create.
    int fd = ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return false;
    ::_close(fd);
    if (!make_owner_only(path)) {
        std::remove(path);
        errno = EACCES;
        return false;
    }
    return true;
#else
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
#endif
}

bool replace_file(const char *from, const char *to)
{
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

// ---- console ------------------------------------------------------------

namespace {
std::atomic<bool> console_disabled{false};
} // namespace

void disable_console()
{
    console_disabled.store(true);
}

namespace {
// One key of a hidden line: backspace takes the last character back, Ctrl-U
// the whole line; anything else is kept while it fits (n < size always).
void edit_line(char c, char *buf, std::size_t &n, std::size_t size)
{
    if (c == 0x7f || c == '\b') {
        if (n > 0)
            --n;
    } else if (c == 21) {
        n = 0;
    } else if (n + 1 < size) {
        buf[n++] = c;
    }
}
} // namespace

int read_console_noecho(const char *prompt, char *buf, std::size_t size)
{
    if (buf == nullptr || size == 0)
        return -1;
    buf[0] = '\0';
    if (console_disabled.load())
        return -1;
#ifdef _WIN32
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode))
        return -1;
    if (prompt != nullptr) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    std::size_t n = 0;
    for (;;) {
        int c = _getch();
        if (c == 0 || c == 0xE0) { // a function or arrow key: drop its second code
            (void)_getch();
            continue;
        }
        if (c == '\r' || c == '\n')
            break;
        if (c == 3 || c == 26 || c == EOF) { // Ctrl-C, Ctrl-Z: input ends
            buf[0] = '\0';
            std::fputc('\n', stderr);
            return -1;
        }
        edit_line(static_cast<char>(c), buf, n, size);
    }
    buf[n] = '\0';
    std::fputc('\n', stderr);
    return static_cast<int>(n);
#else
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
#endif
}

bool stdin_open(int *err)
{
#ifdef _WIN32
    const intptr_t h = _get_osfhandle(0);
    if (h == -1 || h == -2) {
        if (err != nullptr)
            *err = EBADF;
        return false;
    }
    return true;
#else
    if (::fcntl(STDIN_FILENO, F_GETFL) == -1) {
        if (err != nullptr)
            *err = errno;
        return false;
    }
    return true;
#endif
}

// ---- child process ------------------------------------------------------

#ifdef _WIN32
namespace {
// Quotes one argument by the rules CommandLineToArgvW uses, so the child sees
// it unchanged whatever blanks or quotes it holds.
void append_quoted(std::string &cmd, const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        cmd += arg;
        return;
    }
    cmd += '"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            cmd.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            cmd.append(backslashes * 2 + 1, '\\');
            cmd += '"';
        } else {
            cmd.append(backslashes, '\\');
            cmd += arg[i];
        }
    }
    cmd += '"';
}
} // namespace
#endif

bool run_capture(const std::vector<std::string> &argv, std::string &out,
                 std::size_t max_out, int timeout_ms, int *exit_status)
{
    out.clear();
    if (exit_status != nullptr)
        *exit_status = -1;
    if (argv.empty())
        return false;
#ifdef _WIN32
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0))
        return false;
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    std::string cmd;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0)
            cmd += ' ';
        append_quoted(cmd, argv[i]);
    }
    // The child reads nothing: NUL as its input, as /dev/null on POSIX, so it
    // can never take the user's console input.
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = wr;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = nul;
    PROCESS_INFORMATION pi{};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    BOOL ok = CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(wr);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!ok) {
        CloseHandle(rd);
        return false;
    }
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    bool killed = false;
    char chunk[512];
    for (;;) {
        // The deadline holds for a child that writes without end as well.
        if (GetTickCount64() >= deadline) {
            TerminateProcess(pi.hProcess, 1);
            killed = true;
            break;
        }
        DWORD avail = 0;
        if (!PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr))
            break; // writer closed
        if (avail > 0) {
            DWORD got = 0;
            if (!ReadFile(rd, chunk, sizeof(chunk), &got, nullptr) || got == 0)
                break;
            std::size_t keep = out.size() < max_out ? max_out - out.size() : 0;
            out.append(chunk, got < keep ? got : keep);
            continue;
        }
        Sleep(10);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (!killed && exit_status != nullptr && GetExitCodeProcess(pi.hProcess, &code))
        *exit_status = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(rd);
    return true;
#else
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
#endif
}

// ---- sockets ------------------------------------------------------------

bool net_startup()
{
#ifdef _WIN32
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
#else
    return true;
#endif
}

void net_cleanup()
{
#ifdef _WIN32
    WSACleanup();
#endif
}

void close_socket(socket_t s)
{
    if (s == invalid_socket)
        return;
#ifdef _WIN32
    closesocket(s);
#else
    ::close(s);
#endif
}

int last_socket_error()
{
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

std::string socket_error_text(int err)
{
#ifdef _WIN32
    char *msg = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(err), 0,
                             reinterpret_cast<LPSTR>(&msg), 0, nullptr);
    std::string text = n > 0 && msg != nullptr ? std::string(msg, n) : "Unknown error";
    if (msg != nullptr)
        LocalFree(msg);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
#else
    char buf[256];
    // GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(err, buf, sizeof(buf));
#else
    if (strerror_r(err, buf, sizeof(buf)) != 0)
        return "Unknown error";
    return buf;
#endif
#endif
}

namespace {
#ifdef _WIN32
constexpr int send_flags = 0; // Winsock raises no signal on a closed peer
#else
constexpr int send_flags = MSG_NOSIGNAL;
#endif
} // namespace

long send_all(socket_t s, const void *buf, std::size_t len)
{
    const char *p = static_cast<const char *>(buf);
    std::size_t done = 0;
    while (done < len) {
#ifdef _WIN32
        int n = ::send(s, p + done, static_cast<int>(len - done), send_flags);
#else
        ssize_t n = ::send(s, p + done, len - done, send_flags);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            return -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

long send_to(socket_t s, const void *buf, std::size_t len, const sockaddr *addr,
             socklen_t addrlen)
{
#ifdef _WIN32
    return ::sendto(s, static_cast<const char *>(buf), static_cast<int>(len), send_flags,
                    addr, addrlen);
#else
    ssize_t n;
    do {
        n = ::sendto(s, buf, len, send_flags, addr, addrlen);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
#endif
}

namespace {
// Waits until s is readable (want_write false) or writable; 1 ready, 0
// time-out, -1 error.
int wait_socket(socket_t s, bool want_write, int timeout_ms)
{
#ifdef _WIN32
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
#else
    pollfd p{s, static_cast<short>(want_write ? POLLOUT : POLLIN), 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 ? 1 : (r == 0 ? 0 : -1);
    }
#endif
}

bool set_blocking(socket_t s, bool blocking)
{
#ifdef _WIN32
    u_long nb = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nb) == 0;
#else
    int fl = ::fcntl(s, F_GETFL, 0);
    if (fl < 0)
        return false;
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return ::fcntl(s, F_SETFL, fl) == 0;
#endif
}
} // namespace

long recv_timeout(socket_t s, void *buf, std::size_t len, int timeout_ms)
{
    int w = wait_socket(s, false, timeout_ms);
    if (w == 0)
        return -2;
    if (w < 0)
        return -1;
#ifdef _WIN32
    int n = ::recv(s, static_cast<char *>(buf), static_cast<int>(len), 0);
#else
    ssize_t n;
    do {
        n = ::recv(s, buf, len, 0);
    } while (n < 0 && errno == EINTR);
#endif
    return static_cast<long>(n);
}

int timeout_error()
{
#ifdef _WIN32
    return WSAETIMEDOUT;
#else
    return ETIMEDOUT;
#endif
}

int connect_timeout(socket_t s, const sockaddr *addr, socklen_t addrlen, int timeout_ms)
{
    if (!set_blocking(s, false))
        return last_socket_error();
    int rc = ::connect(s, addr, addrlen);
    int err = 0;
    if (rc != 0) {
        err = last_socket_error();
#ifdef _WIN32
        bool pending = err == WSAEWOULDBLOCK;
#else
        bool pending = err == EINPROGRESS || err == EINTR;
#endif
        if (pending) {
            int w = wait_socket(s, true, timeout_ms);
            if (w == 0) {
                err = timeout_error();
            } else if (w < 0) {
                err = last_socket_error();
            } else {
                int so = 0;
                socklen_t sl = sizeof(so);
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&so), &sl) != 0)
                    err = last_socket_error();
                else
                    err = so;
            }
        }
    }
    set_blocking(s, true);
    return err;
}

} // namespace plat

// ---- files the client trusts ----------------------------------------------
#ifdef _WIN32

namespace plat {

file_trust check_trusted_file(const char *, int, bool *readable_by_others)
{
    // Privacy of a profile's files comes from the profile directory's access
    // list, not from bits on the file.
    if (readable_by_others != nullptr)
        *readable_by_others = false;
    return file_trust::trusted;
}

} // namespace plat

#else

#  include <sys/stat.h>
#  include <unistd.h>

namespace plat {

file_trust check_trusted_file(const char *path, int fd, bool *readable_by_others)
{
    if (readable_by_others != nullptr)
        *readable_by_others = false;
    struct stat st{};
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0)
            return file_trust::unknown;
    } else if (::stat(path, &st) != 0) {
        // Whatever stops stat (no file, a path too long, a directory that
        // cannot be searched) stops the caller's open of the same path too.
        return file_trust::missing;
    }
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

} // namespace plat

#endif
