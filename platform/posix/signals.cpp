// The platform layer on POSIX systems: the one owner of the signal
// dispositions that the layer sets. Two users need the stopping signals
// caught: the console prompt, which must give the terminal its modes back,
// and the files in flight, which a stop must not leave half written. Both
// go through one handler, so that neither restores a disposition the other
// still relies on, and what is given back is only what is still the layer's
// own.
#include "platform_impl.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

// Who uses the stops now, counted; the handler reads them.
std::atomic<int> prompt_users{0};
std::atomic<int> file_users{0};
static_assert(std::atomic<int>::is_always_lock_free, "a handler reads them");

// How many threads are inside a writer's step (stops_held, stops_wait), and
// whether this thread is: a stop handled on another thread waits for them,
// so that it neither misses a file being entered nor races a rename. Read
// in the handler: the initial-exec model keeps that read free of any call.
std::atomic<int> steps_running{0};
[[gnu::tls_model("initial-exec")]] thread_local int step_depth = 0;
// Set once a stop that ends the process (a signal's, quick_exit) has begun
// to undo the files: a writer on another thread that comes to a step after
// that makes nothing new, since the process may end at any moment.
std::atomic<int> ending{0};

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
// handler runs. Raised whatever the layer's own record says, so that no
// signal is lost to a give-back on another thread; only while the handler
// is still in place is what was before put back first.
void hand_on(int sig)
{
    if (sig <= 0 || sig >= NSIG)
        return;
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && is_ours(now))
        sigaction(sig, &previous[sig], nullptr);
    ours[sig] = 0;
    raise(sig);
}

// Whether hand_on gives sig to its default action, which ends the process.
bool hands_on_to_default(int sig)
{
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0)
        return true;
    return is_ours(now) ? is_default(previous[sig]) : is_default(now);
}

// Waits a while for the writers on other threads to leave their steps: a
// file one of them is entering in the list is then there to be undone, and
// a rename one of them makes is either done or not begun. Bounded, so that
// a writer that hangs cannot keep the process from its end.
void wait_for_other_steps()
{
    for (int tries = 0; tries < 1000; ++tries) {
        if (steps_running.load() - (step_depth > 0 ? 1 : 0) <= 0)
            return;
        poll(nullptr, 0, 1);
    }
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
    // Given back meanwhile (the prompt ended on another thread): what was
    // there before goes back instead.
    sigaction(sig, ours[sig] != 0 ? &our_action : &previous[sig], nullptr);
}

// What a stop does to the files in flight, the one undo of a signal's
// handler and of quick_exit. Once the process's end is certain (ends: a
// signal that goes on to its default action, quick_exit), no writer on
// another thread makes a new file, since the process may be gone at any
// moment; then the writers' steps are waited for, and the list undone.
void undo_before_the_end(bool ends)
{
    if (ends)
        ending.store(1);
    wait_for_other_steps();
    detail::undo_in_flight();
}

void on_signal(int sig)
{
    const int saved_errno = errno;
    const bool prompt = prompt_users.load() != 0;
    if (is_stop_signal(sig)) {
        if (prompt)
            detail::prompt_signal_stopping();
        stop_here(sig);
        if (prompt)
            detail::prompt_signal_going_on();
    } else if (sig == SIGCONT) {
        // A stop that cannot be caught (SIGSTOP) leaves the modes as they
        // were, but a shell may have put its own back meanwhile.
        if (prompt)
            detail::prompt_signal_going_on();
    } else {
        // The list is looked at whatever the count of its users says: an
        // empty one costs a look at each slot.
        undo_before_the_end(hands_on_to_default(sig));
        if (prompt)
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
        if (prompt_users.load() == 0 && file_users.load() == 0)
            return false;
        return is_default(found) || listed(handled_too, std::size(handled_too), sig);
    }
    return prompt_users.load() != 0 && is_default(found);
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

// Counted before the look at ending: a stop either sees the step and
// waits for it, or the step sees the stop.
void step_begins()
{
    if (step_depth++ == 0)
        steps_running.fetch_add(1);
}

void step_ends()
{
    if (--step_depth == 0)
        steps_running.fetch_sub(1);
}

} // namespace

void detail::use_stops(stop_user who)
{
    std::lock_guard<std::mutex> lock(owner_lock);
    (who == prompt_user ? prompt_users : file_users).fetch_add(1);
    settle();
}

void detail::leave_stops(stop_user who)
{
    std::lock_guard<std::mutex> lock(owner_lock);
    std::atomic<int> &users = who == prompt_user ? prompt_users : file_users;
    if (users.load() > 0)
        users.fetch_sub(1);
    settle();
}

detail::stops_held::stops_held()
{
    if (held_depth++ == 0)
        pthread_sigmask(SIG_BLOCK, &held_set(), &held_saved);
    step_begins();
}

detail::stops_held::~stops_held()
{
    step_ends();
    if (--held_depth == 0)
        pthread_sigmask(SIG_SETMASK, &held_saved, nullptr);
}

bool detail::stops_held::process_ending() const { return ending.load() != 0; }

detail::stops_wait::stops_wait() { step_begins(); }

bool detail::stops_wait::process_ending() const { return ending.load() != 0; }

detail::stops_wait::~stops_wait() { step_ends(); }

long detail::process_id() { return static_cast<long>(getpid()); }

namespace {

// The tray application ends through quick_exit, which runs no signal handler
// and no destructor: a knock's write in flight on a worker is undone there as
// a stop that ends the process undoes it. A step of its own meanwhile: a stop
// on this thread waits until the undo is done, and one on another thread
// waits for it as for a writer's step.
void undo_at_quick_exit()
{
    detail::stops_held held;
    undo_before_the_end(true);
}

} // namespace

bool detail::undo_at_quick_exit_registered() { return std::at_quick_exit(undo_at_quick_exit) == 0; }

} // namespace plat
