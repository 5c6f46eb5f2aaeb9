/*
 * Gives the client-knock tests what they need to run the client and watch what it sends. Scoped
 * objects set and restore environment variables, the working directory and a temporary HOME. The
 * client's command runs in several ways: in-process with gtest capturing its output (stdin may be
 * fed from a pipe), inside a file_kinds bounded child, or as its own executable after fork and
 * exec. held_process is used in a fixed order: its constructor starts the child and its pipe
 * readers, then holding_again, release and wait_for_output follow, and wait reaps the child and
 * gathers its output. Loopback UDP and TCP listeners record each knock that arrives, and
 * decode_spa unpacks a knock through the qel_ calls.
 */
#include "knock_fixture.h"

#ifndef _WIN32
#include "file_kinds.h"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dozeri.h"

namespace knock_test {

namespace {

// Restores a variable to an earlier state: had means it existed, even if empty, so it is set
// again; otherwise it is removed, so an unset variable never comes back as an empty one.
void set_env(const char *name, bool had, const std::string &value)
{
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

// Reports through had whether the variable exists, which an empty return alone cannot show; had
// must not be null.
std::string env_or(const char *name, bool *had)
{
    const char *v = std::getenv(name);
    *had = v != nullptr;
    return v ? v : "";
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads back the port that bind chose for port 0. The getsockname result is not checked, so on
// failure the zeroed address gives port 0.
int bound_port(plat::socket_t fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}
} // namespace

// Saves the old state before overwriting it; a null value unsets the variable for the scope
// instead of setting it empty.
scoped_env::scoped_env(const char *name, const char *value) : name_(name)
{
    old_ = env_or(name, &had_);
    set_env(name, value != nullptr, value != nullptr ? value : "");
}

scoped_env::~scoped_env() { set_env(name_.c_str(), had_, old_); }

// The old directory is read in the initializer before the change. If dir cannot be entered,
// current_path throws, the object is never built, and no restore runs.
scoped_cwd::scoped_cwd(const std::string &dir) : old_(std::filesystem::current_path().string())
{
    std::filesystem::current_path(dir);
}

scoped_cwd::~scoped_cwd()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the old directory has gone.
    std::filesystem::current_path(old_, ec);
}

// Binds to port 0 on loopback, then getsockname writes the actual port into *bound so the caller
// can connect to it. If bind, listen or getsockname fails, the socket is closed and invalid_socket
// is returned.
plat::socket_t listen_loopback(sockaddr_in *bound, int backlog)
{
    plat::socket_t fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd == plat::invalid_socket)
        return fd;
    *bound = loopback(0);
    socklen_t len = sizeof(*bound);
    if (bind(fd, reinterpret_cast<sockaddr *>(bound), sizeof(*bound)) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(bound), &len) != 0) {
        plat::close_socket(fd);
        return plat::invalid_socket;
    }
    return fd;
}

namespace {

#ifndef _WIN32
// Returns only after every write end is closed, so callers close their own copies of the write end
// first or this never sees end-of-file. EINTR is retried; any other error ends the read with what
// was gathered.
std::string read_fd_all(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}
#endif

// Whether a listening socket has a connection waiting, within timeout_ms.
bool readable(plat::socket_t s, int timeout_ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Splits milliseconds into seconds and microseconds, e.g. 1500 becomes {1, 500000}.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) == 1;
}

} // namespace

// mkdtemp replaces the XXXXXX in place and creates the directory, or the constructor throws. HOME
// and USERPROFILE both point there, so either lookup finds the test's files.
temp_home::temp_home()
{
    char tmpl[] = "/tmp/knock-home-XXXXXX";
    char *d = mkdtemp(tmpl);
    if (d == nullptr)
        throw std::runtime_error("mkdtemp");
    dir_ = d;
    old_home_ = env_or("HOME", &had_home_);
    old_profile_ = env_or("USERPROFILE", &had_profile_);
    setenv("HOME", dir_.c_str(), 1);
    setenv("USERPROFILE", dir_.c_str(), 1);
}

temp_home::~temp_home()
{
    // Both variables are restored before the directory and everything in it are removed; the
    // error_code keeps the destructor from throwing.
    set_env("HOME", had_home_, old_home_);
    set_env("USERPROFILE", had_profile_, old_profile_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void temp_home::write_rc(const std::string &text) const { write_file(path(".ziradova"), text); }

#ifndef _WIN32
// tmpl.data() is writable in C++17, so mkdtemp can rewrite it. canonical resolves any symbolic
// links in the path. owner is used as both uid and gid, and a chown to another user needs
// privilege; any failure throws.
owned_temp_dir::owned_temp_dir(const std::string &what, unsigned owner)
{
    std::string tmpl = "/tmp/knock-" + what + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    dir_ = std::filesystem::canonical(tmpl).string();
    if (chown(dir_.c_str(), owner, owner) != 0)
        throw std::runtime_error("chown " + dir_);
}

owned_temp_dir::~owned_temp_dir()
{
    // Opened on the way down, before the iterator reads each one: its owner
    // may not empty a directory it may not write.
    namespace fs = std::filesystem;
    std::error_code ec;
    // The top directory is opened first, so the iterator can list it at all.
    chmod(dir_.c_str(), 0700);
    // With the error_code, iteration stops at the first error. symlink_status keeps a link to a
    // directory from being followed and chmodded.
    for (fs::recursive_directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::directory)
            chmod(it->path().c_str(), 0700);
    fs::remove_all(dir_, ec);
}
#endif

// The inner scope closes the stream, so the text is flushed before chmod. The mode is applied
// afterwards, replacing whatever the umask gave at creation. A file that cannot be opened gets no
// text.
void write_file(const std::string &path, const std::string &text, int mode)
{
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << text;
    }
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Copies the whole file byte for byte; a file that cannot be opened gives an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

char process_state(long pid)
{
    // The name in parentheses may hold anything, a ')' included: the state
    // follows the last one.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // For "12 (a) b) S 1", the last ')' is followed by a space and then 'S'. An unreadable or
    // too-short file, such as one for a process that has gone, gives '\0'.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

bool file_exists(const std::string &path)
{
    struct stat st {};
    // stat follows symbolic links, so a link whose target is missing counts as absent.
    return stat(path.c_str(), &st) == 0;
}

int file_mode(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    // Keeps the permission bits plus setuid, setgid and sticky, e.g. st_mode 0100600 becomes 0600.
    // The result is -1 when stat fails.
    return static_cast<int>(st.st_mode & 07777);
}

knock_result run_knock(const std::vector<std::string> &args)
{
    // dozeri_command takes char**, so each word is copied into a writable buffer ending in NUL.
    // storage must outlive the call, and argv ends with nullptr as main's does.
    std::vector<std::vector<char>> storage;
    for (const auto &a : args)
        storage.emplace_back(a.begin(), a.end()), storage.back().push_back('\0');
    std::vector<char *> argv;
    for (auto &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    knock_result r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = dozeri_command(static_cast<int>(args.size()), argv.data());
    // Flushed before the captures are read, so output still buffered in stdio reaches the captured
    // descriptors.
    std::fflush(stdout);
    std::fflush(stderr);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

knock_result run_knock(const std::vector<std::string> &args, const std::string &stdin_text)
{
    int fds[2];
    // Each failure returns a default knock_result without running the command.
    if (pipe(fds) != 0)
        return {};
    // Answers only: a few bytes, well within the pipe's buffer.
    const auto n = write(fds[1], stdin_text.data(), static_cast<unsigned>(stdin_text.size()));
    // The write end is closed before the run, so the command reads end-of-file right after the
    // text instead of waiting.
    close(fds[1]);
    if (n < 0 || static_cast<std::size_t>(n) != stdin_text.size()) {
        close(fds[0]);
        return {};
    }
    // Unbuffered, so no answer of one call is left in the stream for the next.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    // Descriptor 0 is saved with dup and put back after the run. clearerr drops an end-of-file
    // left by an earlier run, so the stream reads again.
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    std::clearerr(stdin);
    knock_result r = run_knock(args);
    dup2(saved, 0);
    close(saved);
    std::clearerr(stdin);
    return r;
}

#ifndef _WIN32
namespace {

// The knock_result a bounded child sent back.
knock_result from_bounded(const file_kinds::bounded &b)
{
    knock_result r;
    const std::vector<std::string> f = file_kinds::unpack(b.output);
    // A good reply holds exactly three packed fields: status, stdout and stderr. A failure text,
    // or any other count, becomes the error text and leaves status as it was built.
    if (!b.failure.empty() || f.size() != 3) {
        r.err = b.failure.empty() ? "no result from the child" : b.failure;
        return r;
    }
    // stoi throws if the first field is not a number.
    r.status = std::stoi(f[0]);
    r.out = f[1];
    r.err = f[2];
    return r;
}

} // namespace

knock_result run_knock_bounded(const std::vector<std::string> &args)
{
    // args is captured by reference. The run's result travels back only as the packed string that
    // from_bounded unpacks.
    return from_bounded(file_kinds::run_bounded([&] {
        const knock_result r = run_knock(args);
        return file_kinds::pack({std::to_string(r.status), r.out, r.err});
    }));
}

knock_result run_knock_limited(const std::vector<std::string> &args, long long file_size_limit)
{
    return from_bounded(file_kinds::run_bounded([&] {
        // Output to pipes, which no file-size limit cuts; a knock's output
        // fits in the room they are given.
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            return std::string();
        // F_SETPIPE_SZ raises each pipe's capacity to 1 MiB. Nothing reads until the command
        // returns, and a write beyond the capacity would block.
        fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
        fcntl(err[0], F_SETPIPE_SZ, 1 << 20);
        // Flushed before the dup2, so output buffered earlier goes to the old destination and not
        // into these pipes.
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // After the close, only descriptors 1 and 2 hold the write ends. Closing those after the
        // run lets read_fd_all see end-of-file.
        close(out[1]);
        close(err[1]);
        if (!file_kinds::limit_file_size(file_size_limit))
            return std::string();
        // The words are copied because argv needs char pointers that the command may write
        // through.
        std::vector<std::string> words = args;
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        const int status = dozeri_command(static_cast<int>(words.size()), argv.data());
        std::fflush(stdout);
        std::fflush(stderr);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        return file_kinds::pack({std::to_string(status), read_fd_all(out[0]), read_fd_all(err[0])});
    }));
}

#endif

std::string dozeri_path()
{
    // DOZERI_BIN overrides the built-in default path.
    const char *p = std::getenv("DOZERI_BIN");
    return p ? p : DOZERI_BIN_DEFAULT;
}

std::vector<std::string> save_stanza_args(const std::string &rc_file)
{
    // A fixed command line; the first word only fills the place of the program name.
    return {"dozeri",    "--rc-file", rc_file,          "-n", "host1",    "--save-rc-stanza", "-D",
            "127.0.0.2", "-T",        "--no-save-args", "-a", "10.1.2.3", "--key-rijndael",   "k2"};
}

std::vector<std::string> first_rc_file_args(const std::string &rc_file)
{
    std::vector<std::string> words = {"dozeri"};
    // An empty rc_file leaves the --rc-file option out altogether.
    if (!rc_file.empty())
        words.insert(words.end(), {"--rc-file", rc_file});
    words.insert(words.end(), {"-T", "-D", "127.0.0.1", "-a", "10.1.2.3", "--key-rijndael", "k1",
                               "--no-save-args"});
    return words;
}

#ifndef _WIN32
// POSIX only: the tests that start dozeri as a child (no controlling
// terminal, pseudo-terminal prompts) are not built for Windows.
knock_result run_dozeri_process(const std::vector<std::string> &args, const std::string &home,
                                bool stdin_devnull, long long file_size_limit)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        setsid(); // no controlling terminal
        close(STDIN_FILENO);
        // Without /dev/null the child runs with descriptor 0 closed.
        if (stdin_devnull)
            open("/dev/null", O_RDONLY); // takes descriptor 0
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        setenv("HOME", home.c_str(), 1);
        setenv("USERPROFILE", home.c_str(), 1);
        // A negative limit leaves RLIMIT_FSIZE as it is. Only the soft limit changes; getrlimit
        // keeps the hard limit.
        if (file_size_limit >= 0) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(file_size_limit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char *> argv;
        // The program path becomes argv[0], and args[0] is skipped.
        std::string prog = dozeri_path();
        argv.push_back(const_cast<char *>(prog.c_str()));
        for (std::size_t i = 1; i < args.size(); ++i)
            argv.push_back(const_cast<char *>(args[i].c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // _exit after a failed exec skips atexit handlers and the flush of stdio buffers copied
        // from the parent; 127 marks the failed exec.
        _exit(127);
    }
    // The parent closes its write ends, so its reads end when the child's copies close.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A watchdog for the suite only: a prompt that waited would hang here.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        // 300 rounds of 100 ms give the child 30 s.
        for (int i = 0; i < 300 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done.load())
            kill(pid, SIGKILL);
    });
    knock_result r;
    // stderr is read on its own thread while stdout is read here, so neither full pipe can stop
    // the child.
    std::thread err_reader([&] { r.err = read_fd_all(err_pipe[0]); });
    r.out = read_fd_all(out_pipe[0]);
    err_reader.join();
    int st = 0;
    waitpid(pid, &st, 0);
    done = true;
    watchdog.join();
    close(out_pipe[0]);
    close(err_pipe[0]);
    // -1 when the child ended by a signal, such as the watchdog's SIGKILL.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
#endif

#ifdef HOLD_CALL_LIB
namespace {

// A pipe whose ends no other child inherits; false when there is none.
bool private_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

// Safe to call twice: the descriptor is set to -1 and is closed only when not negative.
void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// This process's environment for a held child: the hold's own variables and
// the overrides replaced, the preload put first.
std::vector<std::string> held_environment(const std::string &home, const hold_spec &hold,
                                          int report_fd, int release_fd, int release_write_fd)
{
    std::string preload = HOLD_CALL_LIB;
    // The preload comes before the sanitizer's runtime in the list of
    // libraries, which AddressSanitizer refuses unless told not to check.
    std::string asan_options = "verify_asan_link_order=0";
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
        // An existing preload follows ours, giving "ours:theirs". Existing ASAN_OPTIONS come first
        // and the link-order option last, e.g. "a=1:verify_asan_link_order=0".
        if (name == "LD_PRELOAD" && !value.empty())
            preload += ":" + value;
        else if (name == "ASAN_OPTIONS" && !value.empty())
            asan_options = value + ":" + asan_options;
        else if (name != "HOME" && name != "USERPROFILE" && name != "LD_PRELOAD" &&
                 name != "ASAN_OPTIONS" && name.rfind("HOLD_", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back("USERPROFILE=" + home);
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=" + asan_options);
    env.push_back("HOLD_CALL=" + hold.call);
    env.push_back("HOLD_PATH=" + hold.path);
    if (!hold.when.empty())
        env.push_back("HOLD_WHEN=" + hold.when);
    // The descriptor numbers stay valid in the child because it clears close-on-exec on them
    // before exec.
    env.push_back("HOLD_REPORT_FD=" + std::to_string(report_fd));
    env.push_back("HOLD_RELEASE_FD=" + std::to_string(release_fd));
    if (hold.child_releases)
        env.push_back("HOLD_RELEASE_WRITE_FD=" + std::to_string(release_write_fd));
    return env;
}

// The file-size limit and the user that the hold names, set in a child
// between fork and exec: the system's own calls, each of which acts on the
// one thread there is.
bool limit_child(const hold_spec &hold)
{
    if (hold.file_size_limit >= 0) {
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        limit.rlim_cur = static_cast<rlim_t>(hold.file_size_limit);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
    }
    // Supplementary groups and the gid are set while the process can still change them; after
    // setuid drops privilege, it could not. user serves as both uid and gid.
    if (hold.user >= 0 && (syscall(SYS_setgroups, 0, nullptr) != 0 ||
                           syscall(SYS_setgid, static_cast<gid_t>(hold.user)) != 0 ||
                           syscall(SYS_setuid, static_cast<uid_t>(hold.user)) != 0))
        return false;
    return true;
}

// The pointers point into words, so words must stay unchanged while they are used. The closing
// nullptr ends the list for execve.
std::vector<char *> pointers_to(std::vector<std::string> &words)
{
    std::vector<char *> p;
    for (auto &w : words)
        p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

// The next byte of the child's reports on its hold, within 10 s; 0 when
// none came (the pipe's end: the child ended).
char wait_for_report(int fd)
{
    // The deadline is fixed once, so retries after EINTR never stretch the 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (fd < 0 || left <= 0)
            return 0;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout or a poll error gives 0.
        if (ready <= 0)
            return 0;
        char mark = 0;
        const ssize_t n = read(fd, &mark, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes is end-of-file and also gives 0.
        return n == 1 ? mark : 0;
    }
}

// A write to a pipe whose reader may have gone: then it fails with EPIPE
// instead of ending this process. SIGPIPE is blocked on this thread for the
// write only, and the one it raised taken; the mask is back before anything
// else runs here, since a fork would hand a blocked signal on to the child
// and its program.
ssize_t write_without_sigpipe(int fd, const void *data, std::size_t size)
{
    sigset_t pipe_only, saved;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
    const ssize_t n = write(fd, data, size);
    const int write_errno = errno;
    // A pending SIGPIPE is taken only when this call did the blocking. If SIGPIPE was already
    // blocked before, the signal is left to whoever blocked it.
    if (n < 0 && write_errno == EPIPE && sigismember(&saved, SIGPIPE) == 0) {
        const timespec none{0, 0};
        // A zero timeout takes the pending signal without waiting for one.
        while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // errno from the write is put back, since the signal calls after it may change it.
    errno = write_errno;
    return n;
}

// How a child whose pipe has no reader any more ended, for the failure that
// says so. It is looked at without being reaped, so that wait() still
// collects it; its end comes with the close of its pipes, and is waited for
// at most 10 s.
std::string end_of(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child waitable. With WNOHANG, si_pid stays 0 while the child has not
        // ended.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            return std::string("its end is unknown: waitid: ") + std::strerror(errno);
        }
        // For CLD_EXITED, si_status is the exit code; otherwise the child was killed and si_status
        // is the signal number.
        if (info.si_pid == pid && info.si_code == CLD_EXITED)
            return "it had exited with status " + std::to_string(info.si_status);
        if (info.si_pid == pid)
            return "it had been ended by signal " + std::to_string(info.si_status) + " (" +
                   strsignal(info.si_status) + ")";
        if (std::chrono::steady_clock::now() >= deadline)
            return "it closed its end of the pipe and had not ended 10 s later";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// A negative wait_status counts as neither exited nor ended by a signal.
bool held_result::exited() const { return wait_status >= 0 && WIFEXITED(wait_status); }

int held_result::exit_code() const { return exited() ? WEXITSTATUS(wait_status) : -1; }

int held_result::term_signal() const
{
    return wait_status >= 0 && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
}

held_process::held_process(const std::string &program, const std::vector<std::string> &args,
                           const std::string &home, const hold_spec &hold,
                           const std::optional<std::string> &stdin_text)
{
    // Every end starts at -1, so the failure cleanup closes only the ends that were opened.
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1}, release[2] = {-1, -1};
    int in[2] = {-1, -1};
    // One page is the least a pipe holds.
    if (!private_pipe(out) || (hold.stdout_unread && fcntl(out[1], F_SETPIPE_SZ, 4096) < 0) ||
        !private_pipe(err) || !private_pipe(report) || !private_pipe(release) ||
        (stdin_text && !private_pipe(in))) {
        ADD_FAILURE() << "no pipes for a held child: " << std::strerror(errno);
        for (int *fd : {&out[0], &out[1], &err[0], &err[1], &report[0], &report[1], &release[0],
                        &release[1], &in[0], &in[1]})
            close_fd(*fd);
        return;
    }
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in the child of a threaded process.
    std::vector<std::string> words = {program};
    // args[0] is replaced by program, which is also the path given to execve.
    words.insert(words.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
    std::vector<std::string> env = held_environment(home, hold, report[1], release[0], release[1]);
    std::vector<char *> argv = pointers_to(words);
    std::vector<char *> envp = pointers_to(env);
    pid_ = fork();
    if (pid_ == 0) {
        setsid(); // no controlling terminal
        // The /dev/null descriptor has O_CLOEXEC, but the copy that dup2 makes at 0 does not, so
        // it survives exec.
        const int input = stdin_text ? in[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
        // F_SETFD 0 clears close-on-exec so the report write end and release read end survive
        // exec. A setup failure exits 126 and a failed exec 127, which exit_code tells apart.
        if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
            dup2(err[1], STDERR_FILENO) < 0 || fcntl(report[1], F_SETFD, 0) != 0 ||
            fcntl(release[0], F_SETFD, 0) != 0 ||
            (hold.child_releases && fcntl(release[1], F_SETFD, 0) != 0) || !limit_child(hold))
            _exit(126);
        execve(words[0].c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent closes the child's ends, so its readers see end-of-file once the child's copies
    // close.
    for (int *fd : {&out[1], &err[1], &report[1], &release[0], &in[0]})
        close_fd(*fd);
    // Stored before the fork check, so the failure path closes it through the member.
    release_fd_ = release[1];
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        for (int *fd : {&out[0], &err[0], &report[0], &release_fd_, &in[1]})
            close_fd(*fd);
        return;
    }
    report_fd_ = report[0];
    // Read from the start, so a child that writes much never waits on a full
    // pipe before it reaches the hold; an unread output is kept open, so that
    // its writes wait rather than fail.
    if (hold.stdout_unread)
        unread_out_fd_ = out[0];
    else
        out_reader_ = std::thread([this, fd = out[0]] { read_into(fd, &out_); });
    // Each reader owns its descriptor and closes it at end-of-file.
    err_reader_ = std::thread([this, fd = err[0]] { read_into(fd, &err_); });
    if (stdin_text) {
        // Answers only: a few bytes, well within the pipe's buffer.
        const ssize_t n = write_without_sigpipe(in[1], stdin_text->data(), stdin_text->size());
        if (n < 0 && errno == EPIPE)
            ADD_FAILURE() << "standard input of a held child not written: " << end_of(pid_);
        else if (n < 0 || static_cast<std::size_t>(n) != stdin_text->size())
            ADD_FAILURE() << "standard input of a held child not written whole";
        close_fd(in[1]);
    }
    // With a hold call named, this waits up to 10 s for 'H'. holding_ stays false if the child
    // ended or sent nothing in time.
    if (!hold.call.empty())
        holding_ = wait_for_report(report_fd_) == 'H';
}

held_process::~held_process()
{
    // A held child is killed and reaped before the joins. Its pipe ends close when it dies, so the
    // readers can reach end-of-file; otherwise a join could block forever.
    if (pid_ > 0 && !waited_) {
        kill(pid_, SIGKILL);
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    close_fd(release_fd_);
    close_fd(report_fd_);
    close_fd(unread_out_fd_);
    if (out_reader_.joinable())
        out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
}

// Each chunk is appended under mu_ and then announced, so wait_for_output always searches the
// whole output gathered so far.
void held_process::read_into(int fd, std::string *to)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        {
            std::lock_guard<std::mutex> lock(mu_);
            to->append(buf, static_cast<std::size_t>(n));
        }
        more_output_.notify_all();
    }
    close(fd);
}

// 'h' marks a hold after the first, which was reported as 'H'.
bool held_process::holding_again() { return wait_for_report(report_fd_) == 'h'; }

void held_process::release()
{
    if (release_fd_ < 0 || released_)
        return;
    // Set before the write, so a failed release is never tried again.
    released_ = true;
    // One byte, and the pipe stays open till the end: a second hold, which
    // the shim never makes, would wait and fail the test.
    const char go = 'G';
    if (write_without_sigpipe(release_fd_, &go, 1) == 1)
        return;
    if (errno == EPIPE)
        ADD_FAILURE() << "release of a held child that had ended: " << end_of(pid_);
    else
        ADD_FAILURE() << "release of a held child: " << std::strerror(errno);
}

// The whole accumulated text is searched on each wakeup, so a match split across two reads is
// still found. Returns false after 10 s without a match in stdout or stderr.
bool held_process::wait_for_output(const std::string &text)
{
    std::unique_lock<std::mutex> lock(mu_);
    return more_output_.wait_for(lock, std::chrono::seconds(10), [&] {
        return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos;
    });
}

held_result held_process::wait()
{
    if (pid_ <= 0 || waited_)
        return result_;
    // A ceiling for the suite only: a child that never ends fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int st = 0;
    for (;;) {
        // WNOHANG polling every 5 ms, instead of a blocking waitpid, lets the deadline apply.
        const pid_t done = waitpid(pid_, &st, WNOHANG);
        if (done == pid_)
            break;
        // Any waitpid error other than EINTR returns result_ without the child's status or output.
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            waited_ = true;
            return result_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the held child had not ended after 30 s and was killed";
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waited_ = true;
    // The ends are closed and the readers joined before out_ and err_ are copied, so the result
    // holds the complete output.
    close_fd(release_fd_);
    close_fd(report_fd_);
    close_fd(unread_out_fd_);
    if (out_reader_.joinable())
        out_reader_.join();
    // No joinable check is needed: a child with pid_ > 0 always had its stderr reader started.
    err_reader_.join();
    result_.wait_status = st;
    result_.out = out_;
    result_.err = err_;
    return result_;
}
#endif

// ---- udp ----

udp_listener::udp_listener()
{
    // Bound to a free loopback port; port_ is where tests aim their knocks.
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    port_ = bound_port(fd_);
}

udp_listener::~udp_listener() { plat::close_socket(fd_); }

std::vector<std::string> udp_listener::wait_for(std::size_t n, int timeout_ms)
{
    std::vector<std::string> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        // The 64 KiB buffer fits any UDP datagram. It is static, so every call and every listener
        // shares it.
        static char buf[65536];
        long len = plat::recv_timeout(fd_, buf, sizeof(buf), static_cast<int>(left));
        // -2 from recv_timeout ends the wait early; any other negative value tries again until the
        // deadline.
        if (len == -2)
            break;
        if (len >= 0)
            got.emplace_back(buf, static_cast<std::size_t>(len));
    }
    return got;
}

// ---- tcp ----

tcp_listener::tcp_listener(std::string reply, std::size_t chunk)
    : reply_(std::move(reply)), chunk_(chunk)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&one), sizeof(one));
    sockaddr_in a = loopback(0);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(fd_, 8);
    port_ = bound_port(fd_);
    // The thread starts last, after the socket listens and port_ is set.
    thread_ = std::thread([this] { serve(); });
}

tcp_listener::~tcp_listener()
{
    // serve checks stop_ at least every 50 ms. The socket is closed only after the join, so the
    // thread never uses a closed descriptor.
    stop_ = true;
    thread_.join();
    plat::close_socket(fd_);
}

void tcp_listener::serve()
{
    while (!stop_.load()) {
        if (!readable(fd_, 50))
            continue;
        // One connection is served at a time; others wait in the backlog of 8.
        plat::socket_t c = accept(fd_, nullptr, nullptr);
        if (c == plat::invalid_socket)
            continue;
        ++accepted_;
        std::string data;
        char buf[4096];
        bool replied = false;
        for (;;) {
            // Reading ends when the peer closes, on an error, or when 3 s pass with no data.
            long n = plat::recv_timeout(c, buf, sizeof(buf), 3000);
            if (n <= 0)
                break;
            data.append(buf, static_cast<std::size_t>(n));
            // The reply goes out once, after the first "\r\n\r\n" ends the request headers. With
            // chunk_ set, the pieces are spaced 20 ms apart; e.g. 50 bytes in chunks of 20 are
            // sent as 20, 20 and 10.
            if (!reply_.empty() && !replied && data.find("\r\n\r\n") != std::string::npos) {
                std::size_t step = chunk_ ? chunk_ : reply_.size();
                for (std::size_t off = 0; off < reply_.size(); off += step) {
                    plat::send_all(c, reply_.data() + off, std::min(step, reply_.size() - off));
                    if (chunk_)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                replied = true;
                break; // an IP-echo server closes after its answer
            }
        }
        plat::close_socket(c);
        std::lock_guard<std::mutex> g(mu_);
        // Everything a connection sent is recorded, replied to or not, under mu_ for wait_for.
        got_.push_back(data);
    }
}

std::vector<std::string> tcp_listener::wait_for(std::size_t n, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mu_);
            // A copy of everything received so far is returned: fewer than n at the deadline, or
            // more if more came.
            if (got_.size() >= n || std::chrono::steady_clock::now() >= deadline)
                return got_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int closed_port()
{
    // Binds port 0 to learn a free port, then closes the socket, so nothing is listening on that
    // port when it returns.
    net_session net;
    plat::socket_t fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    int port = bound_port(fd);
    plat::close_socket(fd);
    return port;
}

// ---- receiver ----

decoded_spa decode_spa(const std::string &spa, const std::string &key, const std::string &hmac_key,
                       short hmac_type, int enc_mode)
{
    decoded_spa d;
    qel_ctx_t ctx = nullptr;
    d.status = qel_new_with_data(&ctx, spa.c_str(), key.data(), static_cast<int>(key.size()),
                                 enc_mode, hmac_key.empty() ? nullptr : hmac_key.data(),
                                 static_cast<int>(hmac_key.size()), hmac_type);
    // On a nonzero status only status is filled, and the context is destroyed on both paths.
    if (d.status != 0) {
        qel_destroy(ctx);
        return d;
    }
    const char *s = nullptr;
    // A getter that leaves s null gives an empty string. The getters' return values are ignored,
    // so a field that fails keeps its default.
    auto text = [&](int (*get)(qel_ctx_t, const char **)) {
        s = nullptr;
        get(ctx, &s);
        return std::string(s ? s : "");
    };
    d.rand_value = text(qel_get_rand_value);
    d.username = text(qel_get_username);
    d.version = text(qel_get_version);
    d.message = text(qel_get_spa_message);
    d.nat_access = text(qel_get_spa_nat_access);
    qel_get_timestamp(ctx, &d.timestamp);
    qel_get_spa_message_type(ctx, &d.msg_type);
    qel_get_spa_client_timeout(ctx, &d.client_timeout);
    qel_get_spa_digest_type(ctx, &d.digest_type);
    qel_get_spa_hmac_type(ctx, &d.hmac_type);
    qel_get_spa_encryption_mode(ctx, &d.enc_mode);
    qel_destroy(ctx);
    return d;
}

// Maps the URL-safe base64 characters back to the standard ones, e.g. "ab-_" becomes "ab+/". No
// padding is added.
std::string from_url_safe(std::string s)
{
    for (char &c : s) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    return s;
}

std::string rc_stanza(const std::string &name, const rc_vars &vars)
{
    // Each pair becomes its name, four spaces and its value; e.g. {"KEY", "k1"} gives "KEY    k1"
    // under the "[name]" line, in the pairs' order.
    std::string s = "[" + name + "]\n";
    for (const auto &v : vars)
        s += v.first + "    " + v.second + "\n";
    return s;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    // getline drops each '\n' but keeps any '\r'. "a\n\nb" gives {"a", "", "b"}, and a final
    // newline adds no empty line.
    while (std::getline(ss, line))
        lines.push_back(line);
    return lines;
}

} // namespace knock_test
