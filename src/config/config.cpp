#include "config.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>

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
char32_t next_code_point(std::string_view s, std::size_t &i)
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
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Position of the first White_Space character, or npos.
std::size_t find_white_space(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        if (is_white_space(next_code_point(s, i)))
            return at;
    }
    return std::string::npos;
}

// DOS's end-of-file byte, which some editors and copies still append.
constexpr char kEndOfFileMark = 0x1A;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

bool is_kept_variable(std::string_view name)
{
    return std::find(Config::kKeptVariables.begin(), Config::kKeptVariables.end(), name) !=
           Config::kKeptVariables.end();
}

} // namespace

std::size_t SeededHash::operator()(const std::string &s) const noexcept
{
    return static_cast<std::size_t>(mix64(std::hash<std::string>{}(s) ^ process_seed()));
}

namespace text {

std::size_t first_invalid_utf8(std::string_view s)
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
            if (b == 0xE0)
                lo = 0xA0; // no overlong 3-byte forms
            if (b == 0xED)
                hi = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0)
                lo = 0x90; // no overlong 4-byte forms
            if (b == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            return i;
        }
        if (n - i <= static_cast<std::size_t>(extra))
            return i;
        auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 < lo || b1 > hi)
            return i;
        for (int k = 2; k <= extra; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if (c < 0x80 || c > 0xBF)
                return i;
        }
        i += extra + 1;
    }
    return std::string::npos;
}

bool is_valid_utf8(std::string_view s) { return first_invalid_utf8(s) == std::string::npos; }

std::string_view trim_view(std::string_view s)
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
    return begin == s.size() ? std::string_view() : s.substr(begin, end - begin);
}

std::string trim(const std::string &s) { return std::string(trim_view(s)); }

} // namespace text

Config::Section &Config::Sections::operator[](const std::string &name)
{
    if (auto it = where_.find(name); it != where_.end())
        return list_[it->second].second;
    where_.emplace(name, list_.size());
    list_.emplace_back(name, Section{});
    return list_.back().second;
}

void Config::Sections::arrange(const std::unordered_map<std::string, std::size_t> &rank)
{
    auto rank_of = [&](const value_type &v) {
        auto it = rank.find(v.first);
        return it == rank.end() ? rank.size() : it->second;
    };
    std::stable_sort(list_.begin(), list_.end(), [&](const value_type &a, const value_type &b) {
        return rank_of(a) < rank_of(b);
    });
    for (std::size_t i = 0; i < list_.size(); ++i)
        where_[list_[i].first] = i;
}

std::optional<Config> Config::parse_file(const std::string &path, std::error_code *error)
{
    ReadFailure failure;
    std::optional<Config> config = parse_file(path, &failure);
    if (!config && error)
        *error = failure.error;
    return config;
}

std::optional<Config> Config::parse_file(const std::string &path, ReadFailure *failure)
{
    auto fail = [&](std::error_code code) -> std::optional<Config> {
        if (failure)
            failure->error = code;
        return std::nullopt;
    };
    try {
        // One open that is also the check: what was checked is what is read,
        // and a FIFO or a device is refused without waiting on it.
        bool readable_by_others = false;
        plat::file_trust verdict = plat::file_trust::open_failed;
        errno = 0;
        std::unique_ptr<std::FILE, FileCloser> file(
            plat::open_trusted_file(path.c_str(), &verdict, &readable_by_others));
        if (verdict == plat::file_trust::open_failed || verdict == plat::file_trust::unknown) {
            if (failure)
                failure->trust =
                    verdict == plat::file_trust::unknown ? verdict : plat::file_trust::trusted;
            return fail(std::error_code(errno ? errno : ENOENT, std::generic_category()));
        }
        if (verdict == plat::file_trust::too_large)
            return fail(std::make_error_code(std::errc::file_too_large));
        if (!file) {
            if (failure)
                failure->trust = verdict;
            return fail(std::make_error_code(std::errc::permission_denied));
        }

        // Our buffer is the only one: stdio copies nothing in between, so
        // every byte of the file stays in blocks that are wiped.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);

        Config config;
        config.readable_by_others = readable_by_others;
        std::string current; // the current section's name
        bool in_section = false;
        // Each header's place of first appearance: the sections' order.
        std::unordered_map<std::string, std::size_t> first_seen;
        // Offset in the file of the line being read, for the bad-byte report.
        std::uint64_t line_start = 0;
        std::uint64_t read_so_far = 0;

        // False when the line is not UTF-8 (the failure then says where).
        auto take_line = [&](std::string_view line) -> bool {
            if (std::size_t bad = text::first_invalid_utf8(line); bad != std::string::npos) {
                if (failure) {
                    failure->bad_byte_offset = line_start + bad;
                    failure->bad_byte = static_cast<unsigned char>(line[bad]);
                }
                return false;
            }
            std::string_view t = text::trim_view(line);
            if (t.empty() || t.front() == '#')
                return true;
            if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
                current = std::string(t.substr(1, t.size() - 2));
                in_section = true;
                first_seen.emplace(current, first_seen.size());
                return true;
            }
            if (!in_section)
                return true;
            std::size_t split = find_white_space(t);
            if (split == std::string::npos)
                return true;
            // The section exists with any variable line; only the values a
            // node uses are copied, so a key's value is never stored.
            Section &section = config.sections[current];
            std::string_view name = text::trim_view(t.substr(0, split));
            if (is_kept_variable(name)) {
                // Assigned in the map's own block: no copy on this frame.
                section.try_emplace(wiped_string(name))
                    .first->second.assign(text::trim_view(t.substr(split)));
            }
            return true;
        };

        wiped_bytes buffer(kBufferSize);
        // Past the string's own short buffer at once, so that no part of a
        // line ever sits in this frame unwiped.
        wiped_string line;
        line.reserve(kBufferSize);
        bool failed_utf8 = false;
        // Whether the last byte read so far is 0x1A. When the file ends
        // there, that byte is an end-of-file mark and no byte of any line,
        // as the knock client reads it; only the read that finds nothing
        // more tells, so until then it goes into the line like any byte.
        bool ends_with_mark = false;
        while (!failed_utf8) {
            std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
            if (got == 0) {
                if (std::ferror(file.get()))
                    return fail(std::error_code(errno ? errno : EIO, std::generic_category()));
                break;
            }
            ends_with_mark = buffer[got - 1] == kEndOfFileMark;
            read_so_far += got;
            if (read_so_far > kMaxFileSize)
                return fail(std::make_error_code(std::errc::file_too_large));
            std::size_t start = 0;
            for (std::size_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n')
                    continue;
                line.append(buffer.data() + start, i - start);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!take_line(line)) {
                    failed_utf8 = true;
                    break;
                }
                line.clear();
                start = i + 1;
                line_start = read_so_far - got + start;
            }
            if (!failed_utf8)
                line.append(buffer.data() + start, got - start);
        }
        // Never a newline, so the mark is the end of the last line.
        if (!failed_utf8 && ends_with_mark)
            line.pop_back();
        if (!failed_utf8 && !line.empty()) {
            if (line.back() == '\r')
                line.pop_back();
            failed_utf8 = !take_line(line);
        }
        if (failed_utf8)
            return fail(std::make_error_code(std::errc::illegal_byte_sequence));
        config.sections.arrange(first_seen);
        return config;
    } catch (const std::bad_alloc &) {
        // A line longer than the memory can hold.
        return fail(std::make_error_code(std::errc::not_enough_memory));
    } catch (const std::length_error &) {
        return fail(std::make_error_code(std::errc::not_enough_memory));
    }
}

std::string Config::describe(const std::string &path, const ReadFailure &failure)
{
    std::string reason;
    if (failure.error == std::errc::illegal_byte_sequence) {
        char detail[96];
        std::snprintf(detail, sizeof detail, "not UTF-8 text (byte 0x%02X at offset %llu)",
                      static_cast<unsigned>(failure.bad_byte),
                      static_cast<unsigned long long>(failure.bad_byte_offset));
        reason = detail;
    } else if (failure.error == std::errc::file_too_large) {
        reason = "larger than " + std::to_string(kMaxFileSize / (1024 * 1024)) + " MiB";
    } else if (failure.error == std::errc::not_enough_memory) {
        reason = "too large to read";
    } else if (failure.trust == plat::file_trust::unknown) {
        reason =
            std::string(plat::file_trust_reason(failure.trust)) + ": " + failure.error.message();
    } else if (failure.trust != plat::file_trust::trusted) {
        reason = plat::file_trust_reason(failure.trust);
    } else {
        reason = failure.error.message();
    }
    return "no nodes from the rc file " + path + ": " + reason;
}

} // namespace ziruduz
