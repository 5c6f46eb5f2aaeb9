/*
 * Finds copies of a masked byte string in this process's writable memory. read_regions parses
 * /proc/self/maps into the file-scope maps_text and regions tables, and places_holding then reads
 * each region through /proc/self/mem in chunk-sized pieces and compares them unmasked. Both share
 * these static buffers, so two scans must never run at once. Nothing is allocated until a match is
 * reported.
 */
#include "memory_scan.h"

#ifdef __linux__
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace memory_scan {

namespace {

// The scan takes nothing from the heap until it has found something: a
// block it took could be one the code under test freed, and filling it
// would wipe the very copy the scan looks for.
constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t MAX_NEEDLE = 256;
// A read of CHUNK + n - 1 bytes always fits, because n is at most MAX_NEEDLE.
unsigned char chunk[CHUNK + MAX_NEEDLE];
char maps_text[1 << 18];

struct region {
    std::uintptr_t lo, hi;
    const char *name; // into maps_text
};
// Mappings past the 4096th are not scanned.
region regions[4096];

// Reads /proc/self/maps into maps_text; the number of regions to scan.
std::size_t read_regions()
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t have = 0;
    ssize_t got;
    // One byte is kept for the terminator; a longer maps text is cut, and its last line may be
    // partial.
    while (have + 1 < sizeof maps_text &&
           (got = ::read(fd, maps_text + have, sizeof maps_text - 1 - have)) > 0)
        have += static_cast<std::size_t>(got);
    ::close(fd);
    maps_text[have] = '\0';
    std::size_t n = 0;
    for (char *line = maps_text; *line != '\0' && n < std::size(regions);) {
        char *end = std::strchr(line, '\n');
        if (end != nullptr)
            *end = '\0';
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        int name_at = 0;
        constexpr unsigned long MAX_REGION = 1ul << 32;
        // %n does not count towards the result, so 3 means addresses and permissions were read;
        // "rw" keeps both rw-p and rw-s mappings.
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &lo, &hi, perms, &name_at) >= 3 &&
            perms[0] == 'r' && perms[1] == 'w' && hi - lo <= MAX_REGION) {
            const char *name = name_at > 0 ? line + name_at : "";
            if (std::strcmp(name, "[vvar]") != 0 && std::strcmp(name, "[vsyscall]") != 0)
                regions[n++] = {lo, hi, name};
        }
        if (end == nullptr)
            break;
        line = end + 1;
    }
    return n;
}

} // namespace

std::vector<std::string> places_holding(const unsigned char *masked, std::size_t n,
                                        unsigned char mask)
{
    std::vector<std::string> found;
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    const std::size_t count = mem < 0 ? 0 : read_regions();
    // A longer needle could not fit its overlap in chunk.
    if (n == 0 || n > MAX_NEEDLE || count == 0) {
        if (mem >= 0)
            ::close(mem);
        found.push_back("<cannot read this process's memory>");
        return found;
    }
    // The first byte is unmasked once, so the inner loop runs only from candidate positions.
    const unsigned char first = masked[0] ^ mask;
    for (std::size_t k = 0; k < count; ++k) {
        const region &r = regions[k];
        for (std::uintptr_t at = r.lo; at < r.hi; at += CHUNK) {
            // Each read overlaps the next by n - 1 bytes, so a copy straddling a chunk edge is
            // still whole. For example, a 2.5 MiB region takes reads at lo, lo + 1 MiB and lo + 2
            // MiB, the last one 0.5 MiB long.
            const std::size_t want = std::min<std::uintptr_t>(CHUNK + n - 1, r.hi - at);
            const ssize_t got = ::pread(mem, chunk, want, static_cast<off_t>(at));
            if (got <= 0)
                continue;
            const std::size_t have = static_cast<std::size_t>(got);
            // Starts at CHUNK or beyond are left to the next read, so no match is reported twice.
            for (std::size_t i = 0; i + n <= have && i < CHUNK; ++i) {
                if (chunk[i] != first)
                    continue;
                std::size_t j = 1;
                while (j < n && (chunk[i + j] ^ mask) == masked[j])
                    ++j;
                // The scan's own buffer holds what it last read, not a copy.
                if (j == n && !(at + i >= reinterpret_cast<std::uintptr_t>(chunk) &&
                                at + i < reinterpret_cast<std::uintptr_t>(chunk + sizeof chunk))) {
                    char where[96];
                    std::snprintf(where, sizeof where, "%#lx in %s",
                                  static_cast<unsigned long>(at + i),
                                  *r.name != '\0' ? r.name : "[anonymous]");
                    found.emplace_back(where);
                }
            }
        }
    }
    // The buffer may still hold a found copy.
    std::fill(std::begin(chunk), std::end(chunk), 0);
    ::close(mem);
    return found;
}

} // namespace memory_scan
#endif
