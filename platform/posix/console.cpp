// The platform layer on POSIX systems: the console prompt, read from the
// terminal with its echo off, and what the signals during it (caught in
// signals.cpp) do to the terminal's modes.
#include "platform_impl.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

// ---- console ------------------------------------------------------------

namespace {
// What the signal handler needs of the prompt; one prompt at a time, the
// console is one per process.
int prompt_fd = -1;
termios prompt_saved{};
termios prompt_quiet{};
volatile sig_atomic_t prompt_active = 0; // whether the quiet modes are wanted
volatile sig_atomic_t prompt_interrupted = 0;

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

void catch_prompt_signals(int fd, const termios &saved, const termios &quiet)
{
    prompt_fd = fd;
    prompt_saved = saved;
    prompt_quiet = quiet;
    prompt_interrupted = 0;
    prompt_active = 1;
    detail::use_stops(detail::prompt_user);
}

void release_prompt_signals()
{
    detail::leave_stops(detail::prompt_user);
    prompt_fd = -1;
}
} // namespace

// A signal that ends the process puts the modes back first; one that a
// handler of the caller's takes ends the prompt, and the terminal echoes
// again from then on.
void detail::prompt_signal_ending()
{
    restore_modes();
    prompt_interrupted = 1;
}

// A stop shows the terminal as it was for as long as the process is
// stopped.
void detail::prompt_signal_stopping() { restore_modes(); }

void detail::prompt_signal_going_on() { reapply_quiet(); }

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
