// Saving a stanza keeps the rest of the rc file. The first input line is the
// target stanza (a leading '+' saves with --force-stanza), the rest is the
// file. For a file whose default and target stanzas read without an error, a
// save into the target must keep every other line byte for byte: only the
// target's variable lines go (a protected one stays, the prompt reading the
// end of standard input), the new variable lines come, a final newline may be
// added and one empty line put before the next header, or the stanza appended
// after an empty line. A DOS end-of-file mark, 0x1A as the file's last byte,
// is no line and stays the last byte: whatever the save adds comes before
// it. The saved file must then read back without an error.
// The line rules below are written out again here, apart from the code under
// test, so that a fault shared by its reader and its save still shows.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "client_config.h"
#include "client_options.h"
#include "fuzz_input.h"
#include "fuzz_sandbox.h"
#include "knock_sequence.h"
#include "qel_util.h"

namespace {
std::string rc_path;

bool init()
{
    // Every save flushes its copy to the disk: in memory where there is
    // such a place, or the fuzzer waits on the disk.
    char shm[] = "/dev/shm/fuzz-rc-save-XXXXXX";
    const char *in_memory = mkdtemp(shm);
    const std::string dir =
        in_memory != nullptr ? std::string(in_memory) : fuzz::scratch_dir("rc-save");
    if (dir.empty())
        return false;
    rc_path = dir + "/.ziradova";
    // Every prompt of the save reads the end of the input: a no.
    return fuzz::quiet_stdout() && std::freopen("/dev/null", "r", stdin) != nullptr;
}

std::string read_all(const std::string &path)
{
    std::string out;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// Lines with their endings; a last line without one is a line all the same.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return lines;
}

// What the rc reader sees of a line: its text up to a NUL.
std::string_view visible(std::string_view line)
{
    return line.substr(0, std::min(line.find('\0'), line.size()));
}

bool skipped(std::string_view line)
{
    const std::string_view v = visible(line);
    return v.empty() || v[0] == '\n' || v[0] == '\r' || v[0] == '#' || v[0] == ';';
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A header's name, or false for any other line.
bool header(std::string_view line, std::string &name)
{
    const std::string_view v = visible(line);
    std::size_t i = 0;
    while (i < v.size() && is_space(v[i]))
        ++i;
    if (i == v.size() || v[i] != '[')
        return false;
    const std::size_t end = v.find(']', i + 1);
    if (end == std::string_view::npos)
        return false;
    name.assign(v.substr(i + 1, end - i - 1));
    return true;
}

bool same_name(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The variable a line names: its first word, cut before its last ':'.
std::string var_name(std::string_view line)
{
    const std::string_view v = visible(line);
    std::size_t i = 0;
    while (i < v.size() && is_space(v[i]))
        ++i;
    std::size_t j = i;
    while (j < v.size() && !is_space(v[j]))
        ++j;
    std::string word(v.substr(i, j - i));
    if (const std::size_t colon = word.rfind(':'); colon != std::string::npos)
        word.resize(colon);
    return word;
}

bool is_protected(const std::string &name)
{
    static const char *const names[] = {
        "GPG_RECIPIENT",         "GPG_SIGNER",      "KEY",     "KEY_BASE64", "GPG_SIGNING_PW",
        "GPG_SIGNING_PW_BASE64", "HMAC_KEY_BASE64", "HMAC_KEY"};
    for (const char *n : names)
        if (name == n)
            return true;
    return false;
}

// The saved values, and the lines they give.
constexpr const char *kServer = "h";
constexpr const char *kAllow = "10.0.0.1";
constexpr const char *kAccess = "tcp/22";
constexpr const char *kKey = "T0xE";

bool is_written_var(std::string_view line)
{
    static const std::string lines[] = {
        "ALLOW_IP                    10.0.0.1\n",
        "ACCESS                      tcp/22\n",
        "SPA_SERVER                  h\n",
        "KEY_BASE64                  T0xE\n",
    };
    for (const auto &l : lines)
        if (line == l)
            return true;
    return false;
}

client_options *new_options(const std::string &stanza)
{
    auto *opts = static_cast<client_options *>(std::calloc(1, sizeof(client_options)));
    if (opts == nullptr)
        return nullptr;
    strlcpy(opts->rc_file, rc_path.c_str(), sizeof(opts->rc_file));
    strlcpy(opts->use_rc_stanza, stanza.c_str(), sizeof(opts->use_rc_stanza));
    return opts;
}

void release(client_options *opts)
{
    free_configs(opts);
    std::free(opts);
}

// Both stanzas read as a knock reads them; the server the target gives.
bool reads_without_error(const std::string &stanza, std::string *server)
{
    client_options *opts = new_options(stanza);
    if (opts == nullptr)
        return false;
    const bool ok =
        process_rc_section("default", opts) == 0 && process_rc_section(stanza.c_str(), opts) == 0;
    if (server != nullptr)
        *server = opts->spa_server_str;
    release(opts);
    return ok;
}

[[noreturn]] void fail(const char *what, std::size_t line)
{
    std::fprintf(stderr, "fuzz_rc_save: %s (line %zu of the saved file)\n", what, line);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = init();
    if (!ready)
        return 0;
    const auto input = fuzz::split_first_line(data, size);
    std::string_view head = input.head;
    const bool force = !head.empty() && head[0] == '+';
    if (force)
        head.remove_prefix(1);
    std::string stanza(head);
    // A name the header it gets cannot hold is no stanza one can save; a
    // header name is compared over its first MAX_LINE_LEN - 1 characters,
    // which the model below leaves out.
    if (stanza.empty() || stanza.size() >= MAX_LINE_LEN - 1 ||
        stanza.find_first_of(std::string("]\r\0", 3)) != std::string::npos)
        return 0;
    const std::string_view before = input.rest;
    if (!fuzz::write_file(rc_path, before) || ::chmod(rc_path.c_str(), 0600) != 0)
        return 0;
    if (!reads_without_error(stanza, nullptr))
        return 0;

    // As config_init does it: the default stanza read, then the options.
    client_options *opts = new_options(stanza);
    if (opts == nullptr)
        return 0;
    if (process_rc_section("default", opts) != 0)
        fail("the default stanza read once and not twice", 0);
    strlcpy(opts->spa_server_str, kServer, sizeof(opts->spa_server_str));
    strlcpy(opts->allow_ip_str, kAllow, sizeof(opts->allow_ip_str));
    strlcpy(opts->access_str, kAccess, sizeof(opts->access_str));
    strlcpy(opts->key_base64, kKey, sizeof(opts->key_base64));
    opts->force_save_rc_stanza = force ? 1 : 0;
    rc_save_mask mask = rc_mask_bit(QEL_SPA_SERVER) | rc_mask_bit(QEL_ALLOW_IP) |
                        rc_mask_bit(QEL_ACCESS) | rc_mask_bit(QEL_KEY_BASE64);
    const int saved = update_rc(opts, &mask);
    release(opts);
    if (saved != 1)
        fail("a file that reads without an error was not saved", 0);

    const bool marked = !before.empty() && before.back() == '\x1a';
    const std::string_view text = marked ? before.substr(0, before.size() - 1) : before;

    // What must be left of the old file: all but the target's variable lines.
    std::vector<std::string_view> kept;
    bool inside = false;
    std::size_t occurrences = 0;
    for (std::string_view line : split_lines(text)) {
        std::string name;
        if (skipped(line)) {
            kept.push_back(line);
        } else if (header(line, name)) {
            inside = same_name(name, stanza);
            occurrences += inside ? 1 : 0;
            kept.push_back(line);
        } else if (!inside || (!force && is_protected(var_name(line)))) {
            kept.push_back(line);
        }
    }

    std::string after = read_all(rc_path);
    if (marked) {
        if (after.empty() || after.back() != '\x1a')
            fail("the end-of-file mark is not the saved file's last byte", 0);
        after.pop_back();
    }
    const std::vector<std::string_view> out = split_lines(after);
    const std::string appended = "[" + stanza + "]\n";
    std::size_t k = 0;
    std::size_t empty_added = 0;
    bool header_added = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::string_view line = out[i];
        if (k < kept.size()) {
            const std::string_view want = kept[k];
            const bool last_without_newline = k + 1 == kept.size() && want.back() != '\n';
            if (line == want || (last_without_newline && line.size() == want.size() + 1 &&
                                 line.substr(0, want.size()) == want && line.back() == '\n')) {
                ++k;
                continue;
            }
        }
        if (is_written_var(line))
            continue;
        if (line == "\n" && ++empty_added <= occurrences + 1)
            continue;
        if (occurrences == 0 && !header_added && line == appended && k == kept.size()) {
            header_added = true;
            continue;
        }
        fail("a line that is neither the old file's nor the save's", i + 1);
    }
    if (k != kept.size())
        fail("a line of the old file is missing", out.size());

    std::string server;
    if (!reads_without_error(stanza, &server))
        fail("the saved file does not read back", 0);
    if (server != kServer)
        fail("the saved stanza does not give its server", 0);
    return 0;
}
