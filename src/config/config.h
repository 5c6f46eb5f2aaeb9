// The application's own reader of the rc file: sections of "NAME value"
// lines. It differs from the knock client's reader on purpose in places
// (comments after blanks, values with blanks, case of section names,
// non-UTF-8 files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

namespace ziruduz {

// Hashing seeded once per process at random, so that nothing comes to rely
// on the iteration order of the maps.
struct SeededHash {
    std::size_t operator()(const std::string &s) const noexcept;
};

class Config {
public:
    using Section = std::unordered_map<std::string, std::string, SeededHash>;
    using Sections = std::unordered_map<std::string, Section, SeededHash>;

    // Size of the one read buffer.
    static constexpr std::size_t kBufferSize = 8 * 1024;

    Config() = default;
    // An empty Config.
    static Config create() { return Config{}; }

    // Reads the whole file. No Config when the file cannot be opened or
    // read, or when any of it is not valid UTF-8; `error` (if given) then
    // tells why (std::errc::illegal_byte_sequence for bad UTF-8).
    static std::optional<Config> parse_file(const std::string &path,
                                            std::error_code *error = nullptr);

    // A section exists only once one of its variable lines was read.
    Sections sections;
};

namespace text {
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::string &s);
// Removes Unicode White_Space characters at both ends (s must be UTF-8).
std::string trim(const std::string &s);
} // namespace text

} // namespace ziruduz
