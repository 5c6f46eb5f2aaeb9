/*
 * Builds the size-bound test inputs and a memory cap. make writes a head through a stream, then
 * extends the file to its full length. endless checks /proc/self/pagemap's metadata and actually
 * reads one buffer from it. limit_growth sets RLIMIT_AS to the current address-space size plus
 * room.
 */
#include "sized_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SIZED_FILES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIZED_FILES_ASAN 1
#endif
#endif

namespace sized_files {

bool make(const std::string &path, const std::string &head, std::uint64_t size)
{
    // A size below the head would cut the head off.
    if (size < head.size())
        return false;
    {
        // The scope closes the stream before the file is reopened and sized.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << head;
        if (!out.flush())
            return false;
    }
#ifdef _WIN32
    const int fd = ::_open(path.c_str(), _O_RDWR | _O_BINARY);
    if (fd < 0)
        return false;
    const bool sized = ::_chsize_s(fd, static_cast<long long>(size)) == 0;
    ::_close(fd);
    return sized;
#else
    // Extending by truncate adds NUL bytes, which can stay a hole.
    return ::chmod(path.c_str(), 0600) == 0 &&
           ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

std::string endless(std::string *why)
{
#ifdef __linux__
    const char *path = "/proc/self/pagemap";
    struct stat st {};
    // It is accepted only as a regular file of size 0 with no group or other permission bits.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
        (st.st_mode & 077) != 0) {
        *why = std::string(path) + " is not an empty-looking file of the user's only here";
        return "";
    }
    // Reads come in multiples of eight bytes, as stdio's buffers do.
    std::FILE *f = std::fopen(path, "rb");
    char probe[4096];
    // A full 4096-byte read proves it gives more than its reported size of 0.
    const bool readable = f != nullptr && std::fread(probe, 1, sizeof probe, f) == sizeof probe;
    if (f != nullptr)
        std::fclose(f);
    if (!readable) {
        *why = std::string(path) + " cannot be read here";
        return "";
    }
    return path;
#else
    *why = "no file that never ends on this system";
    return "";
#endif
}

bool limit_growth(std::uint64_t room)
{
#if defined(_WIN32) || defined(SIZED_FILES_ASAN)
    (void)room;
    return false;
#else
    // The address space in use now: the first field of statm, in pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages))
        return false;
    // For example, 25000 pages of 4096 bytes are 102,400,000 bytes, and the limit is that plus
    // room.
    const std::uint64_t now = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    rlimit lim{};
    // Setting the hard limit too means the process cannot raise the cap back.
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(now + room);
    return ::setrlimit(RLIMIT_AS, &lim) == 0;
#endif
}

} // namespace sized_files
