// The application's own reader of the rc file: sections of "NAME value"
// lines. It differs from the knock client's reader on purpose in places
// (comments after blanks, values with blanks, case of section names,
// non-UTF-8 files).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform.h"
#include "wiping_allocator.h"

namespace ziruduz {

// Hashing seeded once per process at random, so that nothing comes to rely
// on the iteration order of a section's variables.
struct SeededHash {
    std::size_t operator()(const std::string &s) const noexcept;
};

class Config {
public:
    // The variables of a section that the nodes use; nothing else of the
    // file is kept (above all no key), and these are wiped when freed.
    using Section = wiped_map<wiped_string, wiped_string>;

    // The names a Section keeps: the seven that a node shows or probes.
    static constexpr std::array<std::string_view, 7> kKeptVariables = {
        "SPA_SERVER_PROTO", "SPA_SERVER", "SPA_SERVER_PORT", "ALLOW_IP",
        "ACCESS",           "SPOOF_USER", "FW_TIMEOUT",
    };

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
        // Why the opened file was refused; trusted when it was not (then
        // `error` says what failed).
        plat::file_trust trust = plat::file_trust::trusted;
        std::error_code error;
        // For text that is not UTF-8 (std::errc::illegal_byte_sequence): the
        // file offset of the first byte that does not decode, and its value.
        std::uint64_t bad_byte_offset = 0;
        unsigned char bad_byte = 0;
    };

    // Size of the one read buffer.
    static constexpr std::size_t kBufferSize = 8 * 1024;
    // A file larger than this is refused (std::errc::file_too_large), by its
    // size at the open or by the bytes read: the knock client's bound.
    static constexpr std::uint64_t kMaxFileSize = plat::max_trusted_file_size;

    Config() = default;
    // An empty Config.
    static Config create() { return Config{}; }

    // Reads the whole file. No Config when the file cannot be opened or
    // read, when someone else controls it or it is no regular file (the
    // knock client would refuse it), when it is larger than kMaxFileSize, or
    // when any of it is not valid UTF-8; `error` (if given) then tells why
    // (std::errc::illegal_byte_sequence for bad UTF-8, std::errc::
    // permission_denied for a refused file: the failure's `trust` says why).
    // A 0x1A that is the file's very last byte is no byte of any line, as
    // for the knock client; a 0x1A anywhere else is a byte like any other.
    static std::optional<Config> parse_file(const std::string &path,
                                            std::error_code *error = nullptr);
    static std::optional<Config> parse_file(const std::string &path, ReadFailure *failure);

    // One line for the log: the file and why it gave no nodes.
    static std::string describe(const std::string &path, const ReadFailure &failure);

    // A section exists only once one of its variable lines was read, kept
    // or not.
    Sections sections;
    // The file could be read by other users: the caller may warn.
    bool readable_by_others = false;
};

namespace text {
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);
// Position of the first byte at which decoding as strict UTF-8 fails (the
// start of the sequence that does not decode), or npos for valid text.
std::size_t first_invalid_utf8(std::string_view s);
// Removes Unicode White_Space characters at both ends (s must be UTF-8).
std::string trim(const std::string &s);
// The same, as a view into s: nothing copied.
std::string_view trim_view(std::string_view s);
} // namespace text

} // namespace ziruduz
