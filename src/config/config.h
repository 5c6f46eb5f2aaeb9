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
#include <utility>
#include <vector>

namespace ziruduz {

// Hashing seeded once per process at random, so that nothing comes to rely
// on the iteration order of a section's variables.
struct SeededHash {
    std::size_t operator()(const std::string &s) const noexcept;
};

class Config {
public:
    using Section = std::unordered_map<std::string, std::string, SeededHash>;

    // Sections by name, walked in the order of their headers' first
    // appearance in the file, so the cards (and the knocks at start-up)
    // come in the same order on every run.
    class Sections {
    public:
        using value_type = std::pair<std::string, Section>;
        using const_iterator = std::vector<value_type>::const_iterator;

        // The named section; a new one goes to the end.
        Section &operator[](const std::string &name);
        std::size_t count(const std::string &name) const { return where_.count(name); }
        std::size_t size() const { return list_.size(); }
        bool empty() const { return list_.empty(); }
        const_iterator begin() const { return list_.begin(); }
        const_iterator end() const { return list_.end(); }
        // Puts the sections in the order of `rank` (lower first); names
        // without a rank keep their place behind the ranked ones.
        void arrange(const std::unordered_map<std::string, std::size_t> &rank);

    private:
        std::vector<value_type> list_;
        std::unordered_map<std::string, std::size_t, SeededHash> where_;
    };

    // Why a file gave no Config.
    struct ReadFailure {
        std::error_code error;
        // For text that is not UTF-8 (std::errc::illegal_byte_sequence): the
        // file offset of the first byte that does not decode, and its value.
        std::uint64_t bad_byte_offset = 0;
        unsigned char bad_byte = 0;
    };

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
    static std::optional<Config> parse_file(const std::string &path, ReadFailure *failure);

    // One line for the log: the file and why it gave no nodes.
    static std::string describe(const std::string &path, const ReadFailure &failure);

    // A section exists only once one of its variable lines was read.
    Sections sections;
};

namespace text {
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::string &s);
// Position of the first byte at which decoding as strict UTF-8 fails (the
// start of the sequence that does not decode), or npos for valid text.
std::size_t first_invalid_utf8(const std::string &s);
// Removes Unicode White_Space characters at both ends (s must be UTF-8).
std::string trim(const std::string &s);
} // namespace text

} // namespace ziruduz
