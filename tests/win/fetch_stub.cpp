// A stand-in download program for the Windows test build. Beside it,
// <its own path>.conf holds: the record file's path; the mode; then the text
// to print. It writes its arguments to the record file, one per line, exactly
// as the C runtime split its command line, so a test sees what the child
// received. Modes: nothing (print and end), "sleep" (wait a minute, then
// print), "close-sleep" (print, close the output, then wait a minute),
// "probe N PORT" (print only "inherited" or "clean": whether the parent's
// socket of handle value N, bound to PORT, reached this process), "spawn"
// (start a copy of itself that sleeps for minutes holding the output open,
// print that copy's process id first, end at once), "spawn-sleep" (the same,
// then wait for minutes itself), "flood" (print the text over and over,
// without end).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--linger") == 0) {
        Sleep(300000);
        return 0;
    }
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
        // A handle of our own may have the same value: only a socket bound
        // to the parent's port is the parent's socket.
        char *end = nullptr;
        const auto value = static_cast<SOCKET>(std::strtoull(mode.c_str() + 6, &end, 10));
        const auto port = static_cast<unsigned short>(std::strtoul(end, nullptr, 10));
        WSADATA data;
        bool there = false;
        if (WSAStartup(MAKEWORD(2, 2), &data) == 0) {
            sockaddr_in a{};
            int len = sizeof(a);
            there = getsockname(value, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
                    ntohs(a.sin_port) == port;
            WSACleanup();
        }
        output = there ? "inherited\n" : "clean\n";
    }
    if (mode == "spawn" || mode == "spawn-sleep") {
        STARTUPINFOA si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string line = "\"" + std::string(self, n) + "\" --linger";
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                            &pi))
            return 5;
        output = std::to_string(pi.dwProcessId) + "\n" + output;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    {
        std::ofstream rec(record, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i)
            rec << argv[i] << '\n';
    }
    if (mode == "sleep")
        Sleep(60000);
    // Bytes as given, as printf writes them on POSIX: no CR before LF.
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(output.data(), 1, output.size(), stdout);
    if (mode == "spawn-sleep") {
        std::fflush(stdout);
        Sleep(300000);
    }
    while (mode == "flood" && !output.empty() &&
           std::fwrite(output.data(), 1, output.size(), stdout) == output.size()) {
    }
    if (mode == "close-sleep") {
        std::fflush(stdout);
        std::fclose(stdout);
        CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
        Sleep(60000);
    }
    return 0;
}
