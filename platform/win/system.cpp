// The platform layer on Windows: secure random bytes, the user's home and
// name, and the process's own settings.
#include "platform_impl.h"

#include <cstdlib>

#include <windows.h>
#include <bcrypt.h>

namespace plat {

// ---- secure random ------------------------------------------------------

bool secure_random(void *buf, std::size_t len)
{
    auto *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        ULONG chunk = len > 0x10000000 ? 0x10000000 : static_cast<ULONG>(len);
        if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return false;
        p += chunk;
        len -= chunk;
    }
    return true;
}

// ---- environment and paths ----------------------------------------------

std::string home_dir()
{
    if (const char *v = std::getenv("USERPROFILE"); v != nullptr)
        return v;
    return {};
}

std::string login_name()
{
    char name[257];
    DWORD size = sizeof(name);
    if (GetUserNameA(name, &size))
        return name;
    return {};
}

// ---- process ------------------------------------------------------------

void disable_core_dumps()
{
    // A crash then starts no error reporting, which is what would write the
    // process's memory to a dump file. The mode is inherited by children.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
}

void ignore_broken_pipe() {}

void ignore_file_size_signal() {}

} // namespace plat
