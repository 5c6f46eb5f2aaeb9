// The platform layer on Windows: the console's control events that end the
// process (Ctrl-C, Ctrl-Break, a closed console, a logoff or shutdown),
// caught while files are in flight so that none is left half written. The
// prompt reads Ctrl-C as a key and needs nothing here.
#include "platform_impl.h"

#include <atomic>
#include <mutex>

#include <windows.h>

namespace plat {

namespace {

// Held by a writer's step that must not be cut in two and by the handler,
// which runs on a thread of its own: the handler waits for the step.
struct step_lock {
    CRITICAL_SECTION cs;
    step_lock() { InitializeCriticalSection(&cs); }
};
step_lock &steps()
{
    static step_lock lock;
    return lock;
}

std::mutex owner_lock;
int file_users = 0;
// A closed console, a logoff or a shutdown ends the process whatever the
// handlers after this one say: from then on a writer makes nothing new.
// (After Ctrl-C or Ctrl-Break a handler of the program's may keep it
// running.)
std::atomic<int> ending{0};

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            ending.store(1);
        // A while for a writer's step to end, but not for ever: a writer
        // that hangs must not keep the process from its end.
        bool entered = false;
        for (int tries = 0; tries < 1000 && !entered; ++tries) {
            entered = TryEnterCriticalSection(&steps().cs) != 0;
            if (!entered)
                Sleep(1);
        }
        detail::undo_in_flight();
        if (entered)
            LeaveCriticalSection(&steps().cs);
        break;
    }
    default: break;
    }
    // The next handler (in the end the system's, which ends the process)
    // runs as it would have.
    return FALSE;
}

} // namespace

void detail::use_stops(stop_user who)
{
    if (who != files_user)
        return;
    std::lock_guard<std::mutex> lock(owner_lock);
    if (file_users++ == 0)
        SetConsoleCtrlHandler(on_console_event, TRUE);
}

void detail::leave_stops(stop_user who)
{
    if (who != files_user)
        return;
    std::lock_guard<std::mutex> lock(owner_lock);
    // Taking it out takes out only this handler: the others stay as they are.
    if (file_users > 0 && --file_users == 0)
        SetConsoleCtrlHandler(on_console_event, FALSE);
}

detail::stops_held::stops_held() { EnterCriticalSection(&steps().cs); }

detail::stops_held::~stops_held() { LeaveCriticalSection(&steps().cs); }

bool detail::stops_held::process_ending() const { return ending.load() != 0; }

// The handler runs on a thread of its own here, always: it waits for this
// step as for any other.
detail::stops_wait::stops_wait() { EnterCriticalSection(&steps().cs); }

detail::stops_wait::~stops_wait() { LeaveCriticalSection(&steps().cs); }

bool detail::stops_wait::process_ending() const { return ending.load() != 0; }

long detail::process_id() { return static_cast<long>(GetCurrentProcessId()); }

// The C runtime that mingw builds against has no at_quick_exit; the one
// program that ends through quick_exit, the tray application, is not built
// for Windows here. Nothing to register, and the writers may write.
bool detail::undo_at_quick_exit_registered() { return true; }

} // namespace plat
