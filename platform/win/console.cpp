// The platform layer on Windows: the console prompt, read key by key
// without echo.
#include "platform_impl.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <windows.h>
#include <conio.h>
#include <io.h>

namespace plat {

// ---- console ------------------------------------------------------------

int detail::read_console_line(const char *prompt, char *buf, std::size_t size)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode))
        return -1;
    if (prompt != nullptr) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    std::size_t n = 0;
    for (;;) {
        int c = _getch();
        if (c == 0 || c == 0xE0) { // a function or arrow key: drop its second code
            (void)_getch();
            continue;
        }
        if (c == '\r' || c == '\n')
            break;
        if (c == 3 || c == 26 || c == EOF) { // Ctrl-C, Ctrl-Z: input ends
            buf[0] = '\0';
            std::fputc('\n', stderr);
            return -1;
        }
        edit_line(static_cast<char>(c), buf, n, size);
    }
    buf[n] = '\0';
    std::fputc('\n', stderr);
    return static_cast<int>(n);
}

bool stdin_open(int *err)
{
    const intptr_t h = _get_osfhandle(0);
    if (h == -1 || h == -2) {
        if (err != nullptr)
            *err = EBADF;
        return false;
    }
    return true;
}

} // namespace plat
