// The platform layer on POSIX systems: the console prompt, read from the
// terminal with its echo off, and the signals during it that must find the
// terminal's modes put back.
#include "platform_impl.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

// ---- console ------------------------------------------------------------

namespace {
// Signals whose default action ends the process. Each is caught during the
// prompt only while it still has that default; an ignored one stays ignored
// and a handler of the caller's stays the caller's. The user's interrupt,
// a hang-up and a termination request are caught under a handler of the
// caller's too: they end the prompt, then reach that handler. The fault
// signals are in the list as well: a fault re-runs the faulting instruction
// on return, which then meets the default action with the terminal restored.
constexpr int ending_signals[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGILL,
    SIGTRAP,
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGUSR1,
    SIGSEGV,
    SIGUSR2,
    SIGPIPE,
    SIGALRM,
    SIGTERM,
    SIGXCPU,
    SIGXFSZ,
    SIGVTALRM,
    SIGPROF,
    SIGSYS,
#ifdef __linux__
    // Elsewhere these may be missing or ignored by default.
    SIGPOLL,
    SIGSTKFLT,
    SIGPWR,
#endif
};
constexpr int handled_too[] = {SIGINT, SIGHUP, SIGTERM};
// Signals whose default action stops the process: the terminal gets its
// modes back while stopped, and the prompt hides the input again after.
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// What the handlers need; one prompt at a time, the console is one per
// process. Indexed by signal number.
int prompt_fd = -1;
termios prompt_saved{};
termios prompt_quiet{};
volatile sig_atomic_t prompt_active = 0; // whether the quiet modes are wanted
struct sigaction prompt_previous[NSIG];
volatile sig_atomic_t prompt_caught[NSIG];
struct sigaction on_ending {
}, on_stop{}, on_continue{};
volatile sig_atomic_t prompt_interrupted = 0;

bool is_default(const struct sigaction &a)
{
    return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == SIG_DFL;
}

// The rest of this section runs in signal handlers: async-signal-safe
// calls only.

void restore_modes()
{
    if (prompt_fd >= 0)
        tcsetattr(prompt_fd, TCSANOW, &prompt_saved);
}

// The quiet modes again, but only while this process's group owns the
// terminal: in the background the terminal is the shell's, and a read
// there stops the process before anything is typed. Echo still off means
// nothing to do, and no typed key to discard.
void reapply_quiet()
{
    if (prompt_active == 0 || prompt_fd < 0 || tcgetpgrp(prompt_fd) != getpgrp())
        return;
    termios now{};
    if (tcgetattr(prompt_fd, &now) == 0 && (now.c_lflag & (ECHO | ICANON)) == 0)
        return;
    // What was typed while the terminal echoed was on the screen: discarded.
    tcsetattr(prompt_fd, TCSAFLUSH, &prompt_quiet);
}

// Puts the modes back, hands the signal on to what was there before, and
// raises it again; it is blocked while this runs and arrives as soon as the
// handler returns, so the default action ends the process with the terminal
// as it was.
void restore_and_reraise(int sig)
{
    const int saved_errno = errno;
    restore_modes();
    if (sig > 0 && sig < NSIG && prompt_caught[sig] != 0) {
        sigaction(sig, &prompt_previous[sig], nullptr);
        prompt_caught[sig] = 0;
    }
    prompt_interrupted = 1;
    raise(sig);
    errno = saved_errno;
}

// Stops the process with the terminal's modes put back, here, inside the
// handler: the default action is let through for this one signal and the
// signal raised again. Once the process goes on, the handler is back and
// the input hidden again. Where the system drops the stop (a process group
// that no shell controls), the prompt simply goes on.
void restore_and_stop(int sig)
{
    const int saved_errno = errno;
    restore_modes();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr); // the stop takes place here
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
    sigaction(sig, &on_stop, nullptr);
    reapply_quiet();
    errno = saved_errno;
}

// A stop that cannot be caught (SIGSTOP) leaves the modes as they were, but
// a shell may have put its own back meanwhile.
void hide_input_again(int)
{
    const int saved_errno = errno;
    reapply_quiet();
    errno = saved_errno;
}

bool listed(const int *first, std::size_t count, int sig)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (first[i] == sig)
            return true;
    }
    return false;
}

void catch_one(int sig, const struct sigaction &act, bool under_handler)
{
    prompt_caught[sig] = 0;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
        return; // an ignored signal stays ignored
    if (!is_default(old) && !under_handler)
        return;
    // Marked before the handler is in place: a signal that comes at once
    // must find what to put back.
    prompt_previous[sig] = old;
    prompt_caught[sig] = 1;
    if (sigaction(sig, &act, nullptr) != 0)
        prompt_caught[sig] = 0;
}

// Calls f for every signal the prompt looks after, with its handler and
// whether a handler of the caller's gives way to it.
template <typename F>
void for_each_prompt_signal(F f)
{
    for (int sig : ending_signals)
        f(sig, on_ending, listed(handled_too, std::size(handled_too), sig));
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        f(sig, on_ending, false);
#endif
    for (int sig : stop_signals)
        f(sig, on_stop, false);
    f(SIGCONT, on_continue, false);
}

void catch_prompt_signals(int fd, const termios &saved, const termios &quiet)
{
    prompt_fd = fd;
    prompt_saved = saved;
    prompt_quiet = quiet;
    prompt_interrupted = 0;
    // While one handler runs, no other signal of the prompt's comes between.
    sigset_t mask;
    sigemptyset(&mask);
    for_each_prompt_signal([&](int sig, const struct sigaction &, bool) { sigaddset(&mask, sig); });
    on_ending = {};
    on_ending.sa_handler = restore_and_reraise;
    on_ending.sa_mask = mask;
    on_stop = on_ending;
    on_stop.sa_handler = restore_and_stop;
    on_continue = on_ending;
    on_continue.sa_handler = hide_input_again;
    prompt_active = 1;
    for_each_prompt_signal(catch_one);
}

void release_prompt_signals()
{
    for_each_prompt_signal([](int sig, const struct sigaction &, bool) {
        if (prompt_caught[sig] != 0)
            sigaction(sig, &prompt_previous[sig], nullptr);
        prompt_caught[sig] = 0;
    });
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
    catch_prompt_signals(fd, old, quiet);
    // A stop on the way (a prompt started in the background) ends the call
    // with EINTR once the process goes on: try again.
    int set;
    do {
        set = tcsetattr(fd, TCSAFLUSH, &quiet);
    } while (set != 0 && errno == EINTR && prompt_interrupted == 0);
    if (set != 0) {
        prompt_active = 0;
        tcsetattr(fd, TCSANOW, &old);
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
    // From here on a stop or a continue leaves the modes as they are.
    prompt_active = 0;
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

} // namespace plat
