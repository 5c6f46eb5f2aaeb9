// The knock client's options, one row each.
#include "option_table.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Names for the rows' flag columns, so a row reads as its argument flag and then its key flag.
constexpr bool ARG = true;
constexpr bool NO_ARG = false;
constexpr bool KEY = true;

// The save-mask bits of the rc variables at these positions.
template <typename... Pos>
constexpr rc_save_mask saves(Pos... pos)
{
    // A fold that ORs each position's bit onto 0: saves() gives 0, and saves(QEL_USE_GPG,
    // QEL_GPG_EXE) has both bits.
    return (rc_mask_bit(pos) | ... | rc_save_mask{0});
}

// Rows with a long name must come first and in the order cmd_opts lists them, then the nameless
// letter rows; several names may share one value ('Q', 'R'), and their rows must then agree in
// argument, key flag and save mask. table_holds_together checks all of this when the code is
// built.
constexpr option_row rows[] = {
    {"allow-ip", ARG, 'a', false, saves(QEL_ALLOW_IP)},
    {"access", ARG, 'A', false, saves(QEL_ACCESS)},
    {"save-packet-append", NO_ARG, 'b', false, saves()},
    {"save-packet", ARG, 'B', false, saves()},
    {"save-rc-stanza", NO_ARG, SAVE_RC_STANZA_OPT, false, saves()},
    {"force-stanza", NO_ARG, FORCE_SAVE_RC_STANZA_OPT, false, saves()},
    {"stanza-list", NO_ARG, STANZA_LIST_OPT, false, saves()},
    {"no-save-args", NO_ARG, NO_SAVE_ARGS_OPT, false, saves(QEL_NO_SAVE_ARGS)},
    {"server-cmd", ARG, 'C', false, saves()},
    {"digest-type", ARG, DIGEST_TYPE_OPT, false, saves(QEL_DIGEST_TYPE)},
    {"destination", ARG, 'D', false, saves(QEL_SPA_SERVER)},
    {"save-args-file", ARG, 'E', false, saves()},
    {"encryption-mode", ARG, ENCRYPTION_MODE_OPT, false, saves(QEL_ENCRYPTION_MODE)},
    {"fd", ARG, FD_SET_ALT_OPT, false, saves()},
    {"fw-timeout", ARG, 'f', false, saves(QEL_FW_TIMEOUT)},
    {"fault-injection-tag", ARG, FAULT_INJECTION_TAG_OPT, false, saves()},
    {"gpg-encryption", NO_ARG, 'g', false, saves(QEL_USE_GPG)},
    {"gpg-recipient-key", ARG, GPG_RECIP_KEY_OPT, false, saves(QEL_USE_GPG, QEL_GPG_RECIPIENT)},
    {"gpg-signer-key", ARG, GPG_SIGNER_KEY_OPT, false, saves(QEL_USE_GPG, QEL_GPG_SIGNER)},
    {"gpg-home-dir", ARG, GPG_HOME_DIR_OPT, false, saves(QEL_USE_GPG, QEL_GPG_HOMEDIR)},
    {"gpg-exe", ARG, GPG_EXE_OPT, false, saves(QEL_USE_GPG, QEL_GPG_EXE)},
    {"gpg-agent", NO_ARG, GPG_AGENT_OPT, false, saves(QEL_USE_GPG, QEL_USE_GPG_AGENT)},
    {"gpg-no-signing-pw", NO_ARG, GPG_ALLOW_NO_SIGNING_PW_OPT, false,
     saves(QEL_USE_GPG, QEL_GPG_NO_SIGNING_PW)},
    {"get-key", ARG, 'G', false, saves(QEL_KEY_FILE)},
    {"get-hmac-key", ARG, GET_HMAC_KEY_OPT, false, saves(QEL_HMAC_KEY_FILE)},
    {"help", NO_ARG, 'h', false, saves()},
    {"http-proxy", ARG, 'H', false, saves()},
    {"key-gen", NO_ARG, 'k', false, saves()},
    {"key-gen-file", ARG, 'K', false, saves()},
    {"key-rijndael", ARG, KEY_RIJNDAEL_OPT, KEY, saves(QEL_KEY)},
    {"key-base64-rijndael", ARG, KEY_RIJNDAEL_BASE64_OPT, KEY, saves(QEL_KEY_BASE64)},
    {"key-base64-hmac", ARG, KEY_HMAC_BASE64_OPT, KEY, saves(QEL_HMAC_KEY_BASE64, QEL_USE_HMAC)},
    {"key-hmac", ARG, KEY_HMAC_OPT, KEY, saves(QEL_HMAC_KEY, QEL_USE_HMAC)},
    {"key-len", ARG, KEY_LEN_OPT, false, saves()},
    {"hmac-key-len", ARG, HMAC_KEY_LEN_OPT, false, saves(QEL_USE_HMAC)},
    {"hmac-digest-type", ARG, HMAC_DIGEST_TYPE_OPT, false,
     saves(QEL_HMAC_DIGEST_TYPE, QEL_USE_HMAC)},
    {"icmp-type", ARG, SPA_ICMP_TYPE_OPT, false, saves()},
    {"icmp-code", ARG, SPA_ICMP_CODE_OPT, false, saves()},
    {"last-cmd", NO_ARG, 'l', false, saves()},
    {"nat-access", ARG, 'N', false, saves(QEL_NAT_ACCESS)},
    {"named-config", ARG, 'n', false, saves()},
    {"nat-local", NO_ARG, NAT_LOCAL_OPT, false, saves(QEL_NAT_LOCAL)},
    {"nat-port", ARG, NAT_PORT_OPT, false, saves(QEL_NAT_PORT)},
    {"nat-rand-port", NO_ARG, NAT_RAND_PORT_OPT, false, saves(QEL_NAT_RAND_PORT)},
    {"no-home-dir", NO_ARG, NO_HOME_DIR_OPT, false, saves()},
    {"no-rc-file", NO_ARG, NO_RC_FILE_OPT, false, saves()},
    {"server-port", ARG, 'p', false, saves(QEL_SPA_SERVER_PORT)},
    {"server-proto", ARG, 'P', false, saves(QEL_SPA_SERVER_PROTO)},
    {"spoof-source", ARG, 'Q', false, saves(QEL_SPOOF_SOURCE_IP)},
    {"spoof-src", ARG, 'Q', false, saves(QEL_SPOOF_SOURCE_IP)},
    {"rc-file", ARG, RC_FILE_PATH_OPT, false, saves()},
    {"rand-port", NO_ARG, 'r', false, saves(QEL_RAND_PORT)},
    {"resolve-ip-http", NO_ARG, 'R', false, saves(QEL_RESOLVE_IP_HTTPS)},
    {"resolve-ip-https", NO_ARG, 'R', false, saves(QEL_RESOLVE_IP_HTTPS)},
    {"resolve-http-only", NO_ARG, RESOLVE_HTTP_ONLY_OPT, false,
     saves(QEL_RESOLVE_IP_HTTPS, QEL_RESOLVE_HTTP_ONLY)},
    {"resolve-url", ARG, RESOLVE_URL_OPT, false, saves(QEL_RESOLVE_URL)},
    {"server-resolve-ipv4", NO_ARG, SERVER_RESOLVE_IPV4_OPT, false, saves(QEL_SERVER_RESOLVE_IPV4)},
    {"show-last", NO_ARG, SHOW_LAST_ARGS_OPT, false, saves()},
    {"source-ip", NO_ARG, 's', false, saves()},
    {"source-port", ARG, 'S', false, saves(QEL_SPA_SOURCE_PORT)},
    {"stdin", NO_ARG, FD_SET_STDIN_OPT, false, saves()},
    {"test", NO_ARG, 'T', false, saves()},
    {"time-offset-plus", ARG, TIME_OFFSET_PLUS_OPT, false, saves(QEL_TIME_OFFSET)},
    {"time-offset-minus", ARG, TIME_OFFSET_MINUS_OPT, false, saves(QEL_TIME_OFFSET)},
    {"user-agent", ARG, 'u', false, saves(QEL_HTTP_USER_AGENT)},
    {"use-hmac", NO_ARG, USE_HMAC_OPT, false, saves(QEL_USE_HMAC)},
    {"use-wget-user-agent", NO_ARG, USE_WGET_USER_AGENT_OPT, false, saves(QEL_USE_WGET_USER_AGENT)},
    {"spoof-user", ARG, 'U', false, saves(QEL_SPOOF_USER)},
    {"verbose", NO_ARG, 'v', false, saves(QEL_VERBOSE)},
    {"version", NO_ARG, 'V', false, saves()},
    {"wget-cmd", ARG, 'w', false, saves(QEL_WGET_CMD)},
    // -m and -M act as --digest-type and --encryption-mode, which return
    // values of their own.
    {nullptr, ARG, 'm', false, saves(QEL_DIGEST_TYPE)},
    {nullptr, ARG, 'M', false, saves(QEL_ENCRYPTION_MODE)},
};

// Values 1 to 255 are letters of short options; any other value can only be given through its long
// name.
constexpr bool is_letter(int val) { return val > 0 && val < 256; }

constexpr bool table_holds_together()
{
    std::size_t long_rows = 0;
    for (const option_row &r : rows) {
        if (r.name != nullptr) {
            // long_rows counts the long-named rows seen so far and equals the row's index only
            // while no nameless row has come before it, so every nameless row must come after all
            // named ones.
            if (long_rows++ != static_cast<std::size_t>(&r - rows))
                return false; // the parser's index of a long option is its row
        } else if (!is_letter(r.val)) {
            return false; // a row without a long name is a letter
        }
        // The echo masks the values of long options only.
        if (r.is_key && is_letter(r.val))
            return false;
        // Compares every pair of rows, once, when the code is built.
        for (const option_row &o : rows)
            if (o.val == r.val &&
                (o.has_arg != r.has_arg || o.is_key != r.is_key || o.saves != r.saves))
                return false; // names of one option differ
    }
    // Adding or removing a long-named row also means changing this count, or the build fails.
    return long_rows == 71;
}
// A table that breaks a rule stops the build, so the parser never runs with a wrong index or a
// mismatched alias.
static_assert(table_holds_together());

// Alphabetical, a small letter before its capital.
int letter_rank(char c) { return c >= 'a' && c <= 'z' ? (c - 'a') * 2 : (c - 'A') * 2 + 1; }

} // namespace

// The span covers every row, the nameless letter rows included.
std::span<const option_row> option_rows() { return rows; }

// Each letter appears once even when several rows carry it, ordered by letter_rank: rows 'a', 'A',
// 'b' and 'B' give "a:A:bB:", since 'b' takes no value.
std::string short_option_letters()
{
    std::string letters;
    for (const option_row &r : rows)
        if (is_letter(r.val) && letters.find(static_cast<char>(r.val)) == std::string::npos)
            letters += static_cast<char>(r.val);
    std::sort(letters.begin(), letters.end(),
              [](char a, char b) { return letter_rank(a) < letter_rank(b); });
    std::string out;
    for (char c : letters) {
        out += c;
        // takes_a_value reads the first row with this letter; the build-time check makes every row
        // with that letter agree.
        if (takes_a_value(c))
            out += ':';
    }
    return out;
}

// Built once on first use. Long-named rows lead the table, so the parser's index of an option is
// also its row. A null flag has getopt_long return the row's value, and the final all-zero entry
// ends the list.
const option *cmd_opts()
{
    static const std::vector<option> opts = [] {
        std::vector<option> out;
        for (const option_row &r : rows)
            if (r.name != nullptr)
                out.push_back(
                    {r.name, r.has_arg ? required_argument : no_argument, nullptr, r.val});
        out.push_back({nullptr, 0, nullptr, 0});
        return out;
    }();
    return opts.data();
}

// The leading ':' has the parser tell a missing argument (':') from an
// unknown option ('?') and print nothing itself: its own complaint would
// repeat the whole word, a key after '=' included.
const char *getopt_opts()
{
    // Static, so the returned pointer stays valid for the rest of the run.
    static const std::string opts = ":" + short_option_letters();
    return opts.c_str();
}

// 0 both for a value no row has and for a row that saves nothing.
rc_save_mask option_saves(int val)
{
    for (const option_row &r : rows)
        if (r.val == val)
            return r.saves;
    return 0;
}

// nullptr for any value outside 1 to 255, even when a long option uses it.
const option_row *short_option(int letter)
{
    if (!is_letter(letter))
        return nullptr;
    for (const option_row &r : rows)
        if (r.val == letter)
            return &r;
    return nullptr;
}

bool takes_a_value(int letter)
{
    const option_row *r = short_option(letter);
    return r != nullptr && r->has_arg;
}

// An exact name wins before any prefix is tried, so "save-packet" is not taken as an abbreviation
// of "save-packet-append".
long_match match_long(const char *name, std::size_t len)
{
    for (const option_row &o : rows) {
        if (o.name != nullptr && std::strlen(o.name) == len && std::strncmp(o.name, name, len) == 0)
            return {true, false, o.has_arg, o.is_key, o.is_key && o.has_arg, &o};
    }
    long_match m;
    for (const option_row &o : rows) {
        if (o.name == nullptr || std::strncmp(o.name, name, len) != 0)
            continue;
        // The first row whose name begins with the text fixes the result; a later match sets
        // ambiguous only when same_option says it is a different option, which is how "spoof-s"
        // can match both 'Q' rows.
        if (m.row == nullptr) {
            m = {true, false, o.has_arg, o.is_key, o.is_key && o.has_arg, &o};
            continue;
        }
        if (!same_option(*m.row, o))
            m.ambiguous = true;
        // The key flags gather over every matching row, so an abbreviation is reported as a key
        // when any of its candidates is one.
        m.is_key = m.is_key || o.is_key;
        m.key_takes_arg = m.key_takes_arg || (o.is_key && o.has_arg);
    }
    // An ambiguous match reports no argument; when nothing matches, m is returned with its row
    // still null.
    if (m.ambiguous)
        m.has_arg = false;
    return m;
}
