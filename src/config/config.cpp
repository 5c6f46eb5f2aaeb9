#include "config.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

namespace ziruduz {

namespace {

std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t process_seed()
{
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (std::uint64_t(rd()) << 32) ^ rd();
    }();
    return seed;
}

// Decodes the code point at s[i] of a valid UTF-8 text; advances i.
char32_t next_code_point(const std::string &s, std::size_t &i)
{
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return cp;
}

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Position of the first White_Space character, or npos.
std::size_t find_white_space(const std::string &s)
{
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        if (is_white_space(next_code_point(s, i)))
            return at;
    }
    return std::string::npos;
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

void set_error(std::error_code *error, std::error_code value)
{
    if (error)
        *error = value;
}

} // namespace

std::size_t SeededHash::operator()(const std::string &s) const noexcept
{
    return static_cast<std::size_t>(mix64(std::hash<std::string>{}(s) ^ process_seed()));
}

namespace text {

bool is_valid_utf8(const std::string &s)
{
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF; // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0) lo = 0xA0;      // no overlong 3-byte forms
            if (b == 0xED) hi = 0x9F;      // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0) lo = 0x90;      // no overlong 4-byte forms
            if (b == 0xF4) hi = 0x8F;      // nothing above U+10FFFF
        } else {
            return false;
        }
        if (n - i <= static_cast<std::size_t>(extra))
            return false;
        auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 < lo || b1 > hi)
            return false;
        for (int k = 2; k <= extra; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if (c < 0x80 || c > 0xBF)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string trim(const std::string &s)
{
    std::size_t begin = s.size(), end = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        if (!is_white_space(next_code_point(s, i))) {
            if (begin == s.size())
                begin = at;
            end = i;
        }
    }
    return begin == s.size() ? std::string() : s.substr(begin, end - begin);
}

} // namespace text

std::optional<Config> Config::parse_file(const std::string &path, std::error_code *error)
{
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        set_error(error, std::error_code(errno ? errno : ENOENT, std::generic_category()));
        return std::nullopt;
    }

    // Our buffer is the only one: stdio copies nothing in between.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    Config config;
    std::string current; // the current section's name
    bool in_section = false;

    auto take_line = [&](std::string line) -> bool {
        if (!text::is_valid_utf8(line))
            return false;
        std::string t = text::trim(line);
        if (t.empty() || t.front() == '#')
            return true;
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            current = t.substr(1, t.size() - 2);
            in_section = true;
            return true;
        }
        if (!in_section)
            return true;
        std::size_t split = find_white_space(t);
        if (split == std::string::npos)
            return true;
        std::string name = text::trim(t.substr(0, split));
        std::string value = text::trim(t.substr(split));
        config.sections[current][name] = std::move(value);
        return true;
    };

    std::array<char, kBufferSize> buffer;
    std::string line;
    bool failed_utf8 = false;
    while (!failed_utf8) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) {
            if (std::ferror(file.get())) {
                set_error(error, std::error_code(errno ? errno : EIO, std::generic_category()));
                return std::nullopt;
            }
            break;
        }
        std::size_t start = 0;
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n')
                continue;
            line.append(buffer.data() + start, i - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!take_line(std::move(line))) {
                failed_utf8 = true;
                break;
            }
            line.clear();
            start = i + 1;
        }
        if (!failed_utf8)
            line.append(buffer.data() + start, got - start);
    }
    if (!failed_utf8 && !line.empty()) {
        if (line.back() == '\r')
            line.pop_back();
        failed_utf8 = !take_line(std::move(line));
    }
    if (failed_utf8) {
        set_error(error, std::make_error_code(std::errc::illegal_byte_sequence));
        return std::nullopt;
    }
    return config;
}

} // namespace ziruduz
