// The platform layer on Windows: the console's control events that end the
// process (Ctrl-C, Ctrl-Break, a closed console, a logoff or shutdown),
// caught while files are in flight so that none is left half written. The
// prompt reads Ctrl-C as a key and needs nothing here.
#include "platform_impl.h"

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

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        EnterCriticalSection(&steps().cs);
        detail::undo_in_flight();
        LeaveCriticalSection(&steps().cs);
        break;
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

// The C runtime here has no quick_exit, so nothing can end the process
// that way.
void detail::undo_at_quick_exit() {}

} // namespace plat
