// Files for the tests of the readers' size bound: a head of text and then a
// hole of NUL bytes up to a given size (no disk space where the file system
// allows), and on Linux a file that says it is empty and never ends; plus a
// limit on the memory a test child may take, so that a reader that grows
// without bound fails instead of taking the machine's memory.
#pragma once

#include <cstdint>
#include <string>

namespace sized_files {

// Every reader's bound, as the tests know it: 4 MiB.
constexpr std::uint64_t bound = 4 * 1024 * 1024;

// The sizes a table of a reader covers: the bound itself is read, one byte
// more is not, nor far more.
struct around_bound_case {
    const char *what;
    std::uint64_t size;
    bool read;
};
inline constexpr around_bound_case around_bound[] = {
    {"a file of the bound itself", bound, true},
    {"one byte more", bound + 1, false},
    {"far above it", 4 * bound, false},
};

// Writes head into path (owner-only), then makes the file size bytes long
// (size at least head's length). false when that fails.
bool make(const std::string &path, const std::string &head, std::uint64_t size);

// A regular file of the user's that only the user may read, whose size is 0
// at its open but which gives more bytes than any bound when read (Linux's
// /proc/self/pagemap, eight bytes for each page of the address space, which
// each process sees as its own). Empty, with the reason in *why, where there
// is no such file.
std::string endless(std::string *why);

// From here on this process may map at most room bytes more (RLIMIT_AS).
// false, with nothing changed, where there is no such limit to use: on
// Windows, and under AddressSanitizer, which reserves terabytes up front.
bool limit_growth(std::uint64_t room);

} // namespace sized_files
