// The platform layer on POSIX systems: secure random bytes, the user's home
// and name, and the process's own settings.
#include "platform_impl.h"

#include <cerrno>
#include <cstdlib>

#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

namespace plat {

// ---- secure random ------------------------------------------------------

bool secure_random(void *buf, std::size_t len)
{
    auto *p = static_cast<unsigned char *>(buf);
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
}

// ---- environment and paths ----------------------------------------------

std::string home_dir()
{
    if (const char *v = std::getenv("USERPROFILE"); v != nullptr)
        return v;
    if (const char *v = std::getenv("HOME"); v != nullptr)
        return v;
    return {};
}

std::string login_name()
{
    // getlogin needs a controlling terminal; the password entry of the real
    // user id serves where there is none.
    if (const char *n = getlogin(); n != nullptr)
        return n;
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return {};
}

// ---- process ------------------------------------------------------------

void disable_core_dumps()
{
#ifdef __linux__
    // Not dumpable also keeps other processes of the same user from reading
    // this one's memory through ptrace or /proc/PID/mem.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

} // namespace plat
