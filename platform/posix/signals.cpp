// The platform layer on POSIX systems: the one owner of the signal
// dispositions that the layer sets. Two users need the stopping signals
// caught: the console prompt, which must give the terminal its modes back,
// and the files in flight, which a stop must not leave half written. Both
// go through one handler, so that neither restores a disposition the other
// still relies on, and what is given back is only what is still the layer's
// own.
#include "platform_impl.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include <pthread.h>
#include <signal.h>

namespace plat {

namespace {

// Signals whose default action ends the process. Each is caught while a
// user needs it and its disposition is still the default; an ignored one
// stays ignored (nohup, a program that ignores SIGPIPE), and a handler of
// the caller's stays the caller's. The user's interrupt, a hang-up and a
// termination request are caught under a handler of the caller's too: they
// end the prompt and undo the files in flight, then reach that handler. The
// fault signals are in the list as well: a fault re-runs the faulting
// instruction on return, which then meets the default action with the
// terminal restored and nothing left half written.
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
// A fault that comes while it is blocked ends the process at once, without
// a handler: these are never held back.
constexpr int fault_signals[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
// Signals whose default action stops the process: the prompt gives the
// terminal its modes back while stopped, and hides the input again after.
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool listed(const int *first, std::size_t count, int sig)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (first[i] == sig)
            return true;
    }
    return false;
}

bool is_stop_signal(int sig) { return listed(stop_signals, std::size(stop_signals), sig); }

// Who uses the stops now, counted: the handler reads it, so it is a plain
// word that a signal may read at any time.
volatile sig_atomic_t prompt_users = 0;
volatile sig_atomic_t file_users = 0;

// Per signal number: whether the layer's handler is in place, and what was
// there before it. Written under the lock, before the handler is put in
// place, so that a signal that comes at once finds what to hand on to.
volatile sig_atomic_t ours[NSIG];
struct sigaction previous[NSIG];
struct sigaction our_action {};
std::mutex owner_lock;

bool is_default(const struct sigaction &a)
{
    return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == SIG_DFL;
}

bool is_ours(const struct sigaction &a)
{
    return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == our_action.sa_handler;
}

// Calls f for every signal the layer may catch, with whether it is an
// ending signal (else a stop or SIGCONT, which only the prompt needs).
template <typename F>
void for_each_managed(F f)
{
    for (int sig : ending_signals)
        f(sig, true);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        f(sig, true);
#endif
    for (int sig : stop_signals)
        f(sig, false);
    f(SIGCONT, false);
}

// The rest of this section up to the lock's users runs in signal
// handlers: async-signal-safe calls only.

// Gives the signal to what was there before and raises it again; it is
// blocked while the handler runs and arrives as soon as the handler
// returns: the default action then ends the process, or the caller's
// handler runs.
void hand_on(int sig)
{
    if (sig <= 0 || sig >= NSIG || ours[sig] == 0)
        return;
    sigaction(sig, &previous[sig], nullptr);
    ours[sig] = 0;
    raise(sig);
}

// Stops the process here, inside the handler: the default action is let
// through for this one signal and the signal raised again. Once the
// process goes on, the handler is back. Where the system drops the stop (a
// process group that no shell controls), nothing happens.
void stop_here(int sig)
{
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
    sigaction(sig, &our_action, nullptr);
}

void on_signal(int sig)
{
    const int saved_errno = errno;
    if (is_stop_signal(sig)) {
        if (prompt_users != 0)
            detail::prompt_signal_stopping();
        stop_here(sig);
        if (prompt_users != 0)
            detail::prompt_signal_going_on();
    } else if (sig == SIGCONT) {
        // A stop that cannot be caught (SIGSTOP) leaves the modes as they
        // were, but a shell may have put its own back meanwhile.
        if (prompt_users != 0)
            detail::prompt_signal_going_on();
    } else {
        if (file_users != 0)
            detail::undo_in_flight();
        if (prompt_users != 0)
            detail::prompt_signal_ending();
        hand_on(sig);
    }
    errno = saved_errno;
}

// Whether the layer wants sig caught now, with the disposition it finds (or
// found) there.
bool wanted(int sig, bool ending, const struct sigaction &found)
{
    if (found.sa_handler == SIG_IGN && (found.sa_flags & SA_SIGINFO) == 0)
        return false;
    if (ending) {
        if (prompt_users == 0 && file_users == 0)
            return false;
        return is_default(found) || listed(handled_too, std::size(handled_too), sig);
    }
    return prompt_users != 0 && is_default(found);
}

// Puts the handler in place where it is wanted and gives back what is no
// longer wanted, the latter only where the disposition is still ours: a
// disposition that someone changed meanwhile is theirs now.
void settle()
{
    if (our_action.sa_handler != on_signal) {
        // While one handler runs, no other signal of the layer's comes
        // between.
        sigset_t mask;
        sigemptyset(&mask);
        for_each_managed([&](int sig, bool) { sigaddset(&mask, sig); });
        our_action.sa_handler = on_signal;
        our_action.sa_mask = mask;
        our_action.sa_flags = 0;
    }
    for_each_managed([](int sig, bool ending) {
        if (ours[sig] != 0) {
            if (wanted(sig, ending, previous[sig]))
                return;
            struct sigaction now {};
            if (sigaction(sig, nullptr, &now) == 0 && is_ours(now))
                sigaction(sig, &previous[sig], nullptr);
            ours[sig] = 0;
            return;
        }
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0 || is_ours(now) || !wanted(sig, ending, now))
            return;
        previous[sig] = now;
        ours[sig] = 1;
        if (sigaction(sig, &our_action, nullptr) != 0)
            ours[sig] = 0;
    });
}

// The signals a held step keeps back in its thread: every ending signal but
// the faults.
const sigset_t &held_set()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for_each_managed([&](int sig, bool ending) {
            if (ending && !listed(fault_signals, std::size(fault_signals), sig))
                sigaddset(&s, sig);
        });
        return s;
    }();
    return set;
}

thread_local int held_depth = 0;
thread_local sigset_t held_saved;

} // namespace

void detail::use_stops(stop_user who)
{
    std::lock_guard<std::mutex> lock(owner_lock);
    if (who == prompt_user)
        prompt_users = prompt_users + 1;
    else
        file_users = file_users + 1;
    settle();
}

void detail::leave_stops(stop_user who)
{
    std::lock_guard<std::mutex> lock(owner_lock);
    if (who == prompt_user && prompt_users > 0)
        prompt_users = prompt_users - 1;
    else if (who == files_user && file_users > 0)
        file_users = file_users - 1;
    settle();
}

detail::stops_held::stops_held()
{
    if (held_depth++ == 0)
        pthread_sigmask(SIG_BLOCK, &held_set(), &held_saved);
}

detail::stops_held::~stops_held()
{
    if (--held_depth == 0)
        pthread_sigmask(SIG_SETMASK, &held_saved, nullptr);
}

void detail::undo_at_quick_exit()
{
    static std::once_flag once;
    // The tray application ends through quick_exit, which runs no handler
    // and no destructor: a knock's write in flight is undone there as well.
    std::call_once(once, [] { std::at_quick_exit(detail::undo_in_flight); });
}

} // namespace plat
