// The knock client's options, one row each.
#include "option_table.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr bool ARG = true;
constexpr bool NO_ARG = false;
constexpr bool KEY = true;

constexpr option_row rows[] = {
    {"allow-ip", ARG, 'a', false},
    {"access", ARG, 'A', false},
    {"save-packet-append", NO_ARG, 'b', false},
    {"save-packet", ARG, 'B', false},
    {"save-rc-stanza", NO_ARG, SAVE_RC_STANZA_OPT, false},
    {"force-stanza", NO_ARG, FORCE_SAVE_RC_STANZA_OPT, false},
    {"stanza-list", NO_ARG, STANZA_LIST_OPT, false},
    {"no-save-args", NO_ARG, NO_SAVE_ARGS_OPT, false},
    {"server-cmd", ARG, 'C', false},
    {"digest-type", ARG, DIGEST_TYPE_OPT, false},
    {"destination", ARG, 'D', false},
    {"save-args-file", ARG, 'E', false},
    {"encryption-mode", ARG, ENCRYPTION_MODE_OPT, false},
    {"fd", ARG, FD_SET_ALT_OPT, false},
    {"fw-timeout", ARG, 'f', false},
    {"fault-injection-tag", ARG, FAULT_INJECTION_TAG_OPT, false},
    {"gpg-encryption", NO_ARG, 'g', false},
    {"gpg-recipient-key", ARG, GPG_RECIP_KEY_OPT, false},
    {"gpg-signer-key", ARG, GPG_SIGNER_KEY_OPT, false},
    {"gpg-home-dir", ARG, GPG_HOME_DIR_OPT, false},
    {"gpg-exe", ARG, GPG_EXE_OPT, false},
    {"gpg-agent", NO_ARG, GPG_AGENT_OPT, false},
    {"gpg-no-signing-pw", NO_ARG, GPG_ALLOW_NO_SIGNING_PW_OPT, false},
    {"get-key", ARG, 'G', false},
    {"get-hmac-key", ARG, GET_HMAC_KEY_OPT, false},
    {"help", NO_ARG, 'h', false},
    {"http-proxy", ARG, 'H', false},
    {"key-gen", NO_ARG, 'k', false},
    {"key-gen-file", ARG, 'K', false},
    {"key-rijndael", ARG, KEY_RIJNDAEL_OPT, KEY},
    {"key-base64-rijndael", ARG, KEY_RIJNDAEL_BASE64_OPT, KEY},
    {"key-base64-hmac", ARG, KEY_HMAC_BASE64_OPT, KEY},
    {"key-hmac", ARG, KEY_HMAC_OPT, KEY},
    {"key-len", ARG, KEY_LEN_OPT, false},
    {"hmac-key-len", ARG, HMAC_KEY_LEN_OPT, false},
    {"hmac-digest-type", ARG, HMAC_DIGEST_TYPE_OPT, false},
    {"icmp-type", ARG, SPA_ICMP_TYPE_OPT, false},
    {"icmp-code", ARG, SPA_ICMP_CODE_OPT, false},
    {"last-cmd", NO_ARG, 'l', false},
    {"nat-access", ARG, 'N', false},
    {"named-config", ARG, 'n', false},
    {"nat-local", NO_ARG, NAT_LOCAL_OPT, false},
    {"nat-port", ARG, NAT_PORT_OPT, false},
    {"nat-rand-port", NO_ARG, NAT_RAND_PORT_OPT, false},
    {"no-home-dir", NO_ARG, NO_HOME_DIR_OPT, false},
    {"no-rc-file", NO_ARG, NO_RC_FILE_OPT, false},
    {"server-port", ARG, 'p', false},
    {"server-proto", ARG, 'P', false},
    {"spoof-source", ARG, 'Q', false},
    {"spoof-src", ARG, 'Q', false},
    {"rc-file", ARG, RC_FILE_PATH_OPT, false},
    {"rand-port", NO_ARG, 'r', false},
    {"resolve-ip-http", NO_ARG, 'R', false},
    {"resolve-ip-https", NO_ARG, 'R', false},
    {"resolve-http-only", NO_ARG, RESOLVE_HTTP_ONLY_OPT, false},
    {"resolve-url", ARG, RESOLVE_URL_OPT, false},
    {"server-resolve-ipv4", NO_ARG, SERVER_RESOLVE_IPV4_OPT, false},
    {"show-last", NO_ARG, SHOW_LAST_ARGS_OPT, false},
    {"source-ip", NO_ARG, 's', false},
    {"source-port", ARG, 'S', false},
    {"stdin", NO_ARG, FD_SET_STDIN_OPT, false},
    {"test", NO_ARG, 'T', false},
    {"time-offset-plus", ARG, TIME_OFFSET_PLUS_OPT, false},
    {"time-offset-minus", ARG, TIME_OFFSET_MINUS_OPT, false},
    {"user-agent", ARG, 'u', false},
    {"use-hmac", NO_ARG, USE_HMAC_OPT, false},
    {"use-wget-user-agent", NO_ARG, USE_WGET_USER_AGENT_OPT, false},
    {"spoof-user", ARG, 'U', false},
    {"verbose", NO_ARG, 'v', false},
    {"version", NO_ARG, 'V', false},
    {"wget-cmd", ARG, 'w', false},
    // -m and -M act as --digest-type and --encryption-mode, which return
    // values of their own.
    {nullptr, ARG, 'm', false},
    {nullptr, ARG, 'M', false},
};

constexpr bool is_letter(int val) { return val > 0 && val < 256; }

constexpr bool table_holds_together()
{
    std::size_t long_rows = 0;
    for (const option_row &r : rows) {
        if (r.name != nullptr)
            ++long_rows;
        else if (!is_letter(r.val))
            return false; // a row without a long name is a letter
        // The echo masks the values of long options only.
        if (r.is_key && is_letter(r.val))
            return false;
        for (const option_row &o : rows)
            if (o.val == r.val && (o.has_arg != r.has_arg || o.is_key != r.is_key))
                return false; // names of one option differ
    }
    return long_rows == 71;
}
static_assert(table_holds_together());

// Alphabetical, a small letter before its capital.
int letter_rank(char c)
{
    return c >= 'a' && c <= 'z' ? (c - 'a') * 2 : (c - 'A') * 2 + 1;
}

} // namespace

std::span<const option_row> option_rows()
{
    return rows;
}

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
        if (short_option(c)->has_arg)
            out += ':';
    }
    return out;
}

const option_row *short_option(int letter)
{
    if (!is_letter(letter))
        return nullptr;
    for (const option_row &r : rows)
        if (r.val == letter)
            return &r;
    return nullptr;
}

long_match match_long(const char *name, std::size_t len)
{
    for (const option_row &o : rows) {
        if (o.name != nullptr && std::strlen(o.name) == len &&
            std::strncmp(o.name, name, len) == 0)
            return {true, false, o.has_arg, o.is_key, o.is_key && o.has_arg, &o};
    }
    long_match m;
    for (const option_row &o : rows) {
        if (o.name == nullptr || std::strncmp(o.name, name, len) != 0)
            continue;
        if (m.row == nullptr) {
            m = {true, false, o.has_arg, o.is_key, o.is_key && o.has_arg, &o};
            continue;
        }
        if (!same_option(*m.row, o))
            m.ambiguous = true;
        m.is_key = m.is_key || o.is_key;
        m.key_takes_arg = m.key_takes_arg || (o.is_key && o.has_arg);
    }
    if (m.ambiguous)
        m.has_arg = false;
    return m;
}
