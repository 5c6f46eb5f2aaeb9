#include "memory_scan.h"

#ifdef __linux__
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace memory_scan {

std::vector<std::string> places_holding(const unsigned char *masked, std::size_t n,
                                        unsigned char mask)
{
    std::vector<std::string> found;
    std::FILE *maps = std::fopen("/proc/self/maps", "r");
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    if (n == 0 || maps == nullptr || mem < 0) {
        if (maps != nullptr)
            std::fclose(maps);
        if (mem >= 0)
            ::close(mem);
        found.push_back("<cannot read this process's memory>");
        return found;
    }
    struct region {
        std::uintptr_t lo, hi;
        std::string name;
    };
    std::vector<region> regions;
    char line[1024];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        int name_at = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &lo, &hi, perms, &name_at) < 3)
            continue;
        if (perms[0] != 'r' || perms[1] != 'w')
            continue;
        constexpr unsigned long MAX_REGION = 1ul << 32;
        if (hi - lo > MAX_REGION)
            continue;
        std::string name = line + name_at;
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        if (name == "[vvar]" || name == "[vsyscall]")
            continue;
        regions.push_back({lo, hi, name});
    }
    std::fclose(maps);

    const unsigned char first = masked[0] ^ mask;
    constexpr std::size_t CHUNK = 1 << 20;
    std::vector<unsigned char> buf(CHUNK + n);
    for (const region &r : regions) {
        for (std::uintptr_t at = r.lo; at < r.hi; at += CHUNK) {
            const std::size_t want = std::min<std::uintptr_t>(CHUNK + n - 1, r.hi - at);
            const ssize_t got = ::pread(mem, buf.data(), want, static_cast<off_t>(at));
            if (got <= 0)
                continue;
            const std::size_t have = static_cast<std::size_t>(got);
            for (std::size_t i = 0; i + n <= have && i < CHUNK; ++i) {
                if (buf[i] != first)
                    continue;
                std::size_t j = 1;
                while (j < n && (buf[i + j] ^ mask) == masked[j])
                    ++j;
                if (j == n) {
                    char where[96];
                    std::snprintf(where, sizeof where, "%#lx in ",
                                  static_cast<unsigned long>(at + i));
                    found.push_back(where + (r.name.empty() ? "[anonymous]" : r.name));
                }
            }
        }
    }
    std::fill(buf.begin(), buf.end(), 0);
    ::close(mem);
    return found;
}

} // namespace memory_scan
#endif
