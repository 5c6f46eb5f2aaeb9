// A stand-in download program for the Windows test build. Beside it,
// <its own path>.conf holds: the record file's path; the mode; then the text
// to print. It writes its arguments to the record file, one per line, exactly
// as the C runtime split its command line, so a test sees what the child
// received. Modes: nothing (print and end), "sleep" (wait a minute, then
// print), "close-sleep" (print, close the output, then wait a minute),
// "probe N" (print only "inherited" or "clean": whether the handle of value N
// of the parent reached this process).
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char **argv)
{
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
    if (n == 0 || n >= sizeof(self))
        return 3;
    std::string record, mode, output;
    {
        std::ifstream conf(std::string(self, n) + ".conf", std::ios::binary);
        if (!std::getline(conf, record) || !std::getline(conf, mode))
            return 4;
        output.assign(std::istreambuf_iterator<char>(conf), std::istreambuf_iterator<char>());
    }
    if (mode.rfind("probe ", 0) == 0) {
        // Before any other handle of ours is opened, so that a handle of our
        // own cannot take the value.
        const auto value = static_cast<std::uintptr_t>(std::strtoull(mode.c_str() + 6, nullptr, 10));
        DWORD flags = 0;
        const bool there = GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
        output = there ? "inherited\n" : "clean\n";
    }
    {
        std::ofstream rec(record, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i)
            rec << argv[i] << '\n';
    }
    if (mode == "sleep")
        Sleep(60000);
    std::fwrite(output.data(), 1, output.size(), stdout);
    if (mode == "close-sleep") {
        std::fflush(stdout);
        std::fclose(stdout);
        CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
        Sleep(60000);
    }
    return 0;
}
