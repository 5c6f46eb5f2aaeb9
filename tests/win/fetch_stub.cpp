// A stand-in download program for the Windows test build. Beside it,
// <its own path>.conf holds: the record file's path; "sleep" or nothing;
// then the text to print. It writes its arguments to the record file, one
// per line, exactly as the C runtime split its command line, so a test sees
// what the child received; with "sleep" it waits a minute before printing.
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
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
    std::ifstream conf(std::string(self, n) + ".conf", std::ios::binary);
    std::string record, mode;
    if (!std::getline(conf, record) || !std::getline(conf, mode))
        return 4;
    const std::string output((std::istreambuf_iterator<char>(conf)),
                             std::istreambuf_iterator<char>());
    {
        std::ofstream rec(record, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i)
            rec << argv[i] << '\n';
    }
    if (mode == "sleep")
        Sleep(60000);
    std::fwrite(output.data(), 1, output.size(), stdout);
    return 0;
}
