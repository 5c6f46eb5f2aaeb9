// The few POSIX calls the test fixtures use, in Windows terms, for the
// Windows test build only (force-included there). Product code never sees
// this file: it goes through the platform layer.
#pragma once
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The CRT's _putenv_s removes a variable set to the empty text, where
// POSIX keeps it set and empty; no test here depends on the difference.
inline int setenv(const char *name, const char *value, int overwrite)
{
    if (!overwrite && std::getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char *name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline char *mkdtemp(char *tmpl)
{
    const std::size_t n = std::strlen(tmpl) + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char *copy = static_cast<char *>(std::malloc(n));
        std::memcpy(copy, tmpl, n);
        const bool made = _mktemp_s(copy, n) == 0 && _mkdir(copy) == 0;
        if (made)
            std::memcpy(tmpl, copy, n);
        std::free(copy);
        if (made)
            return tmpl;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

inline int mkdir(const char *path, int /*mode*/) { return _mkdir(path); }

inline int pipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY); }

// A process of its own group already, and no controlling terminal to leave.
inline int getpgrp() { return _getpid(); }
inline int setsid() { return 0; }

inline int link(const char *existing, const char *new_name)
{
    return CreateHardLinkA(new_name, existing, nullptr) ? 0 : -1;
}

#endif // _WIN32
