// A fuzzed argument vector through dozeri_command in test mode. The input is
// split at NUL bytes: the first piece becomes the saved-arguments file
// (.dozeri.run, replayed by -l), every further piece one argument after
// "dozeri -T". The home directory is a fresh temporary one, its files
// removed before each run; standard input is closed and the console
// disabled, so no key prompt can wait.
//
// Options that name a file to write or read anywhere, or a program to run,
// are left out (an input using one is skipped), as are their abbreviations
// and any short-option cluster holding one of their letters; the network is
// kept to loopback by fuzz_sandbox.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

#include "dozeri.h"
#include "fuzz_sandbox.h"
#include "platform.h"

namespace {
std::string home, rc_path, run_path;

constexpr std::string_view kOutsideLong[] = {
    "rc-file",     "save-args-file",     "key-gen-file", "get-key",      "get-hmac-key", "wget-cmd",
    "save-packet", "save-packet-append", "gpg-exe",      "gpg-home-dir", "fd",           "stdin",
};
constexpr std::string_view kOutsideShort = "EKGwB";
constexpr std::size_t kMaxArgs = 40;

bool init()
{
    char tmpl[] = "/tmp/fuzz-dozeri-args-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr)
        return false;
    home = dir;
    setenv("HOME", dir, 1);
    setenv("USERPROFILE", dir, 1);
    rc_path = home + "/.ziradova";
    run_path = home + "/.dozeri.run";
    plat::disable_console();
    close(0);
    return std::freopen("/dev/null", "w", stdout) != nullptr;
}

bool reaches_outside(std::string_view word)
{
    if (word.size() < 2 || word[0] != '-')
        return false;
    if (word[1] == '-') {
        std::string_view name = word.substr(2);
        name = name.substr(0, name.find('='));
        if (name.empty())
            return false;
        for (std::string_view o : kOutsideLong)
            if (o.substr(0, name.size()) == name)
                return true;
        return false;
    }
    return word.substr(1).find_first_of(kOutsideShort) != std::string_view::npos;
}

bool line_reaches_outside(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::strchr(" \t\r\n\v\f", line[i]) != nullptr)
            ++i;
        std::size_t j = i;
        while (j < line.size() && std::strchr(" \t\r\n\v\f", line[j]) == nullptr)
            ++j;
        if (j > i && reaches_outside(line.substr(i, j - i)))
            return true;
        i = j;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = init();
    if (!ready)
        return 0;
    std::vector<std::string> pieces;
    const auto *text = reinterpret_cast<const char *>(data);
    std::size_t at = 0;
    while (at <= size && pieces.size() <= kMaxArgs) {
        const auto *end = static_cast<const char *>(std::memchr(text + at, '\0', size - at));
        std::size_t n = end != nullptr ? static_cast<std::size_t>(end - (text + at)) : size - at;
        pieces.emplace_back(text + at, n);
        at += n + 1;
    }
    if (pieces.size() > kMaxArgs)
        return 0;
    if (line_reaches_outside(pieces[0]))
        return 0;
    for (std::size_t i = 1; i < pieces.size(); ++i)
        if (reaches_outside(pieces[i]))
            return 0;

    std::remove(rc_path.c_str());
    std::remove(run_path.c_str());
    if (!pieces[0].empty()) {
        std::FILE *f = std::fopen(run_path.c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(pieces[0].data(), 1, pieces[0].size(), f);
        std::fclose(f);
    }

    std::vector<std::string> words{"dozeri", "-T"};
    words.insert(words.end(), pieces.begin() + 1, pieces.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The console program's entry: it also overwrites key values in the
    // vector it is given.
    (void)dozeri_command_hiding_keys(static_cast<int>(words.size()), argv.data());
    return 0;
}
