// What several fuzz targets share: a scratch directory made once, a quiet
// standard output, an input split at its first newline, a file written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// A new directory /tmp/fuzz-<tag>-XXXXXX; empty when none can be made.
inline std::string scratch_dir(const char *tag)
{
    std::string tmpl = std::string("/tmp/fuzz-") + tag + "-XXXXXX";
    const char *dir = mkdtemp(tmpl.data());
    return dir != nullptr ? std::string(dir) : std::string();
}

// The code under test logs every refused input: not what is under test.
// Standard error stays, since the fuzzer and the sanitizers report there.
inline bool quiet_stdout() { return std::freopen("/dev/null", "w", stdout) != nullptr; }

// The first line of an input (without its newline) and what follows it; an
// input without a newline is all first line.
struct split_input {
    std::string_view head;
    std::string_view rest;
};

inline split_input split_first_line(const std::uint8_t *data, std::size_t size)
{
    const auto *text = reinterpret_cast<const char *>(data);
    const auto *nl = static_cast<const char *>(std::memchr(text, '\n', size));
    if (nl == nullptr)
        return {std::string_view(text, size), std::string_view()};
    const auto head = static_cast<std::size_t>(nl - text);
    return {std::string_view(text, head), std::string_view(nl + 1, size - head - 1)};
}

// Replaces path with exactly these bytes.
inline bool write_file(const std::string &path, std::string_view bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && whole;
}

} // namespace fuzz
