// The rc file: its path, its template, reading one stanza into the options,
// the value rule of every variable, and the stanza list.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "client_text.h"

#include "client_config.h"
#include "log_msg.h"
#include "platform.h"
#include "trusted_file.h"
#include "qel.h"
#include "qel_util.h"
#include "rc_internal.h"
#include "rc_value.h"

// Table order; the position selects the value rule and the save-mask bit.
const rc_var qel_var_array[QEL_RC_VAR_COUNT] = {
    {"DIGEST_TYPE", QEL_DIGEST_TYPE},
    {"SPA_SERVER_PROTO", QEL_SPA_SERVER_PROTO},
    {"SPA_SERVER_PORT", QEL_SPA_SERVER_PORT},
    {"SPA_SOURCE_PORT", QEL_SPA_SOURCE_PORT},
    {"FW_TIMEOUT", QEL_FW_TIMEOUT},
    {"ALLOW_IP", QEL_ALLOW_IP},
    {"TIME_OFFSET", QEL_TIME_OFFSET},
    {"ENCRYPTION_MODE", QEL_ENCRYPTION_MODE},
    {"USE_GPG", QEL_USE_GPG},
    {"USE_GPG_AGENT", QEL_USE_GPG_AGENT},
    {"GPG_RECIPIENT", QEL_GPG_RECIPIENT},
    {"GPG_SIGNER", QEL_GPG_SIGNER},
    {"GPG_HOMEDIR", QEL_GPG_HOMEDIR},
    {"GPG_EXE", QEL_GPG_EXE},
    {"GPG_SIGNING_PW", QEL_GPG_SIGNING_PW},
    {"GPG_SIGNING_PW_BASE64", QEL_GPG_SIGNING_PW_BASE64},
    {"GPG_NO_SIGNING_PW", QEL_GPG_NO_SIGNING_PW},
    {"SPOOF_USER", QEL_SPOOF_USER},
    {"SPOOF_SOURCE_IP", QEL_SPOOF_SOURCE_IP},
    {"ACCESS", QEL_ACCESS},
    {"SPA_SERVER", QEL_SPA_SERVER},
    {"RAND_PORT", QEL_RAND_PORT},
    {"KEY", QEL_KEY},
    {"KEY_BASE64", QEL_KEY_BASE64},
    {"HMAC_DIGEST_TYPE", QEL_HMAC_DIGEST_TYPE},
    {"HMAC_KEY_BASE64", QEL_HMAC_KEY_BASE64},
    {"HMAC_KEY", QEL_HMAC_KEY},
    {"USE_HMAC", QEL_USE_HMAC},
    {"USE_WGET_USER_AGENT", QEL_USE_WGET_USER_AGENT},
    {"KEY_FILE", QEL_KEY_FILE},
    {"HMAC_KEY_FILE", QEL_HMAC_KEY_FILE},
    {"NAT_ACCESS", QEL_NAT_ACCESS},
    {"HTTP_USER_AGENT", QEL_HTTP_USER_AGENT},
    {"RESOLVE_URL", QEL_RESOLVE_URL},
    {"SERVER_RESOLVE_IPV4", QEL_SERVER_RESOLVE_IPV4},
    {"NAT_LOCAL", QEL_NAT_LOCAL},
    {"NAT_RAND_PORT", QEL_NAT_RAND_PORT},
    {"NAT_PORT", QEL_NAT_PORT},
    {"VERBOSE", QEL_VERBOSE},
    {"RESOLVE_IP_HTTP", QEL_RESOLVE_IP_HTTP},
    {"RESOLVE_IP_HTTPS", QEL_RESOLVE_IP_HTTPS},
    {"RESOLVE_HTTP_ONLY", QEL_RESOLVE_HTTP_ONLY},
    {"WGET_CMD", QEL_WGET_CMD},
    {"NO_SAVE_ARGS", QEL_NO_SAVE_ARGS},
};

const char rc_template_text[] =
    "# .ziradova\n"
    "##############################################################################\n"
    "#\n"
    "# This file holds your default and named parameter sets (stanzas) for the\n"
    "# dozeri client.\n"
    "#\n"
    "# Each stanza starts with a line holding a single identifier in square\n"
    "# brackets; the \"-n <name>\" argument of dozeri selects the stanza by that\n"
    "# identifier.\n"
    "#\n"
    "# The parameters mostly match the dozeri command-line parameters.\n"
    "#\n"
    "# The first stanza should be [default]: its settings override the program's\n"
    "# defaults. The entries of a named stanza override the default values, and\n"
    "# command-line options override them all.\n"
    "#\n"
    "# Later stanzas need only hold the overriding and destination-specific\n"
    "# parameters.\n"
    "#\n"
    "# Lines starting with '#' and empty lines are ignored.\n"
    "#\n"
    "# See the dozeri.8 man page for a list of all valid parameters and their\n"
    "# values.\n"
    "##############################################################################\n"
    "#\n"
    "# The default stanza comes first. Uncomment and edit the items you want to\n"
    "# set; for the items left commented out dozeri uses its built-in default.\n"
    "#\n"
    "[default]\n"
    "\n"
    "#DIGEST_TYPE         sha256\n"
    "#FW_TIMEOUT          30\n"
    "#SPA_SERVER_PORT     62201\n"
    "#SPA_SERVER_PROTO    udp\n"
    "#ALLOW_IP            <ip addr>\n"
    "#SPOOF_USER          <username>\n"
    "#SPOOF_SOURCE_IP     <IPaddr>\n"
    "#TIME_OFFSET         0\n"
    "#USE_GPG             N\n"
    "#GPG_HOMEDIR         /path/to/.gnupg\n"
    "#GPG_EXE             /path/to/gpg\n"
    "#GPG_SIGNER          <signer ID>\n"
    "#GPG_RECIPIENT       <recipient ID>\n"
    "#NO_SAVE_ARGS        N\n"
    "\n"
    "# User-provided named stanzas:\n"
    "\n"
    "# Example for a destination server of 192.168.1.20 to open access to\n"
    "# SSH for an IP that is resolved externally, and one with a NAT request\n"
    "# for a specific source IP that maps port 8088 on the server\n"
    "# to port 88 on 192.168.1.55 with timeout.\n"
    "#\n"
    "#[myssh]\n"
    "#SPA_SERVER          192.168.1.20\n"
    "#ACCESS              tcp/22\n"
    "#ALLOW_IP            resolve\n"
    "#\n"
    "#[mynatreq]\n"
    "#SPA_SERVER          192.168.1.20\n"
    "#ACCESS              tcp/8088\n"
    "#ALLOW_IP            10.21.2.6\n"
    "#NAT_ACCESS          192.168.1.55,88\n"
    "#FW_TIMEOUT          60\n"
    "#\n"
    "\n";

const char *rc_var_name(unsigned pos) {
    for (const auto &v : qel_var_array)
        if (v.pos == pos)
            return v.name;
    return nullptr;
}

int rc_var_pos_of(const char *name) {
    for (const auto &v : qel_var_array)
        if (std::strcmp(v.name, name) == 0)
            return static_cast<int>(v.pos);
    return -1;
}

bool rc_var_is_key(unsigned pos) {
    switch (pos) {
    case QEL_KEY:
    case QEL_KEY_BASE64:
    case QEL_HMAC_KEY:
    case QEL_HMAC_KEY_BASE64:
    case QEL_GPG_SIGNING_PW:
    case QEL_GPG_SIGNING_PW_BASE64:
        return true;
    default:
        return false;
    }
}

// ---- text routines ----------------------------------------------------------

void chop_char(char *str, int chop) {
    if (str == nullptr || str[0] == '\0')
        return;
    std::size_t len = std::strlen(str);
    if (len > 1 && str[len - 1] == static_cast<char>(chop))
        str[len - 1] = '\0';
}

void chop_newline(char *str) { chop_char(str, '\n'); }

void chop_spaces(char *str) {
    if (str == nullptr || str[0] == '\0')
        return;
    for (std::size_t i = std::strlen(str) - 1; i > 0 && str[i] == ' '; --i)
        str[i] = '\0';
}

// Cuts after the last character that is not white space, looking no further
// back than the second character: when everything after the first is white
// space the text stays as it is.
void chop_whitespace(char *str) {
    if (str == nullptr || str[0] == '\0')
        return;
    for (std::size_t i = std::strlen(str) - 1; i > 0; --i) {
        if (!std::isspace(static_cast<unsigned char>(str[i]))) {
            str[i + 1] = '\0';
            return;
        }
    }
}

// ---- line syntax ------------------------------------------------------------

int is_rc_param(const char *line, rc_param *param) {
    std::memset(param, 0, sizeof(*param));
    if (line == nullptr)
        return 0;
    const char *p = line;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char *word = p;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    std::size_t wlen = static_cast<std::size_t>(p - word);
    if (wlen >= sizeof(param->name))
        wlen = sizeof(param->name) - 1;
    std::memcpy(param->name, word, wlen);
    param->name[wlen] = '\0';
    if (char *colon = std::strrchr(param->name, ':'); colon != nullptr)
        *colon = '\0';

    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char *val = p;
    std::size_t vlen = rc_value_length(val);
    if (vlen == 0)
        return 0;  // the caller names file, line and variable, never the line
    if (vlen >= sizeof(param->val))
        vlen = sizeof(param->val) - 1;
    std::memcpy(param->val, val, vlen);
    param->val[vlen] = '\0';
    chop_whitespace(param->val);
    return 1;
}

// ---- time offsets -----------------------------------------------------------

int parse_time_offset(const char *offset_str, int *offset) {
    if (offset_str == nullptr || offset_str[0] == '\0' || offset == nullptr)
        return 0;
    char digits[9] = {};  // at most eight digits
    std::size_t ndigits = 0;
    int unit = 1;
    for (const char *p = offset_str; *p != '\0'; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            if (ndigits == 8)
                return 0;
            digits[ndigits++] = c;
        } else if (c == 'm' || c == 'M') {
            unit = 60;
            break;
        } else if (c == 'h' || c == 'H') {
            unit = 3600;
            break;
        } else if (c == 'd' || c == 'D') {
            unit = 86400;
            break;
        }
    }
    if (ndigits == 0)
        return 0;
    int status = 0;
    int value = strtol_wrapper(digits, 0, MAX_FW_TIMEOUT, 0, &status);
    if (status != 0)
        return 0;
    // 65536 days is beyond 32 bits; wrap as the signed 32-bit product does
    // rather than overflow a signed int.
    *offset = static_cast<int>(static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(value) * static_cast<std::uint64_t>(unit)));
    return 1;
}

// ---- path ---------------------------------------------------------------------

int set_rc_file(char *path, const client_options *opts) {
    std::memset(path, 0, MAX_PATH_LEN);
    if (opts->rc_file[0] != '\0') {
        strlcpy(path, opts->rc_file, MAX_PATH_LEN);
    } else {
        if (opts->no_home_dir) {
            log_msg(LOG_VERBOSITY_ERROR,
                    "Warning: in --no-home-dir mode, must set --rc-file path.");
            return 1;
        }
        std::string home = plat::home_dir();
        if (home.empty()) {
            log_msg(LOG_VERBOSITY_ERROR,
                    "Warning: Unable to determine HOME directory.\n"
                    " No .ziradova file processed.");
            return 1;
        }
        // Leaves room for the separator and the file name in 1023 characters.
        if (home.size() > MAX_PATH_LEN - 1 - 1 - (sizeof(RC_FILE_NAME) - 1)) {
            log_msg(LOG_VERBOSITY_ERROR,
                    "Warning: Path to .ziradova file is too long.\n"
                    " No .ziradova file processed.");
            return 1;
        }
        strlcpy(path, plat::join_path(home, RC_FILE_NAME).c_str(), MAX_PATH_LEN);
    }
    // No check by path here: whoever reads the file checks what it opened.
    return 0;
}

// ---- template -----------------------------------------------------------------

namespace {

void create_rc_from_template(const char *path) {
    log_msg(LOG_VERBOSITY_NORMAL, "[*] Creating initial rc file: %s.", path);
    // Written beside the path and moved there whole, only where nothing is
    // yet: a write that stops leaves no cut template behind.
    private_output out;
    if (!out.open(path)) {
        log_msg(LOG_VERBOSITY_WARNING, "Unable to create initial rc file: %s: %s",
                path, std::strerror(errno));
        return;
    }
    const std::size_t len = std::strlen(rc_template_text);
    if (std::fwrite(rc_template_text, 1, len, out.stream()) != len || !out.finish()) {
        log_msg(LOG_VERBOSITY_WARNING,
                "Unable to write default setup to rcfile: %s: %s", path,
                std::strerror(errno));
        return;
    }
    if (!out.commit(false))
        log_msg(LOG_VERBOSITY_WARNING, "Unable to create initial rc file: %s: %s",
                path, std::strerror(errno));
}

// Text fields of the record that an rc variable fills directly.
struct text_target {
    unsigned pos;
    std::size_t offset;
    std::size_t size;
};
#define TEXT_FIELD(pos, field) \
    {pos, offsetof(client_options, field), sizeof(client_options::field)}
constexpr text_target text_targets[] = {
    TEXT_FIELD(QEL_GPG_RECIPIENT, gpg_recipient),
    TEXT_FIELD(QEL_GPG_SIGNER, gpg_signer),
    TEXT_FIELD(QEL_GPG_HOMEDIR, gpg_home_dir),
    TEXT_FIELD(QEL_GPG_EXE, gpg_exe),
    TEXT_FIELD(QEL_SPOOF_USER, spoof_user),
    TEXT_FIELD(QEL_SPOOF_SOURCE_IP, spoof_ip_src_str),
    TEXT_FIELD(QEL_ACCESS, access_str),
    TEXT_FIELD(QEL_SPA_SERVER, spa_server_str),
    TEXT_FIELD(QEL_KEY_FILE, get_key_file),
    TEXT_FIELD(QEL_HMAC_KEY_FILE, get_hmac_key_file),
    TEXT_FIELD(QEL_NAT_ACCESS, nat_access_str),
    TEXT_FIELD(QEL_HTTP_USER_AGENT, http_user_agent),
};
#undef TEXT_FIELD

bool is_yes(const char *val) { return client_text::iequals(val, "Y"); }

void set_flag(int &flag, const char *val) {
    if (is_yes(val))
        flag = 1;
}
void set_flag(std::uint8_t &flag, const char *val) {
    if (is_yes(val))
        flag = 1;
}

// A value that is not wholly a number ("62x", "ten") is refused, not read
// as its leading digits or as 0.
bool rc_number(const char *val, int min, int max, int *out) {
    int status = 0;
    int v = strtol_wrapper(val, min, max, 0, &status);
    if (status != 0 || !client_text::is_decimal(val))
        return false;
    *out = v;
    return true;
}

bool replace_owned(char **slot, const char *val) {
    std::free(*slot);
    *slot = client_text::dup_text(val);
    return *slot != nullptr;
}

} // namespace

rc_apply_result apply_rc_var(client_options *opts, unsigned pos,
                             const char *val) {
    // A cut server name is a different host: the packet, and with it the
    // keys' authority, would go there.
    if (pos == QEL_SPA_SERVER && std::strlen(val) >= sizeof(opts->spa_server_str)) {
        log_msg(LOG_VERBOSITY_WARNING, "SPA_SERVER value is longer than %i characters.",
                static_cast<int>(sizeof(opts->spa_server_str)) - 1);
        return RC_APPLY_BAD;
    }
    for (const auto &t : text_targets) {
        if (t.pos == pos) {
            strlcpy(reinterpret_cast<char *>(opts) + t.offset, val, t.size);
            return RC_APPLY_OK;
        }
    }
    int n = 0;
    switch (pos) {
    case QEL_DIGEST_TYPE:
        if ((n = digest_strtoint(val)) < 0)
            return RC_APPLY_BAD;
        opts->digest_type = static_cast<std::int16_t>(n);
        return RC_APPLY_OK;
    case QEL_SPA_SERVER_PROTO:
        if ((n = proto_strtoint(val)) < 0)
            return RC_APPLY_BAD;
        opts->spa_proto = n;
        return RC_APPLY_OK;
    case QEL_SPA_SERVER_PORT:
        // A datagram to port 0 is sent and reaches nothing.
        if (!rc_number(val, 1, MAX_PORT, &n))
            return RC_APPLY_BAD;
        opts->spa_dst_port = static_cast<std::uint32_t>(n);
        return RC_APPLY_OK;
    case QEL_SPA_SOURCE_PORT:
        if (!rc_number(val, 0, MAX_PORT, &n))
            return RC_APPLY_BAD;
        opts->spa_src_port = static_cast<std::uint32_t>(n);
        return RC_APPLY_OK;
    case QEL_FW_TIMEOUT:
        if (!rc_number(val, 0, MAX_FW_TIMEOUT, &n))
            return RC_APPLY_BAD;
        opts->fw_timeout = n;
        return RC_APPLY_OK;
    case QEL_ALLOW_IP:
        opts->resolve_ip_http_https = 0;
        if (client_text::iequals(val, "source")) {
            strlcpy(opts->allow_ip_str, "0.0.0.0", sizeof(opts->allow_ip_str));
        } else if (client_text::iequals(val, "resolve")) {
            opts->resolve_ip_http_https = 1;
        } else {
            strlcpy(opts->allow_ip_str, val, sizeof(opts->allow_ip_str));
            // The whole value, not the copy: a cut value may form another
            // address.
            if (!client_text::is_dotted_quad(val))
                return RC_APPLY_BAD;
        }
        return RC_APPLY_OK;
    case QEL_TIME_OFFSET: {
        const char *text = val[0] == '-' ? val + 1 : val;
        int *target = val[0] == '-' ? &opts->time_offset_minus
                                    : &opts->time_offset_plus;
        if (!parse_time_offset(text, target)) {
            log_msg(LOG_VERBOSITY_WARNING, "TIME_OFFSET argument '%s' invalid.",
                    text);
            return RC_APPLY_BAD;
        }
        return RC_APPLY_OK;
    }
    case QEL_ENCRYPTION_MODE:
        if ((n = enc_mode_strtoint(val)) < 0)
            return RC_APPLY_BAD;
        opts->encryption_mode = n;
        return RC_APPLY_OK;
    case QEL_USE_GPG: set_flag(opts->use_gpg, val); return RC_APPLY_OK;
    case QEL_USE_GPG_AGENT: set_flag(opts->use_gpg_agent, val); return RC_APPLY_OK;
    case QEL_GPG_NO_SIGNING_PW:
        set_flag(opts->gpg_no_signing_pw, val);
        return RC_APPLY_OK;
    case QEL_RAND_PORT: set_flag(opts->rand_port, val); return RC_APPLY_OK;
    case QEL_KEY:
    case QEL_GPG_SIGNING_PW:
        strlcpy(opts->key, val, sizeof(opts->key));
        opts->have_key = 1;
        return RC_APPLY_OK;
    case QEL_KEY_BASE64:
    case QEL_GPG_SIGNING_PW_BASE64:
    case QEL_HMAC_KEY_BASE64: {
        bool hmac = pos == QEL_HMAC_KEY_BASE64;
        char *field = hmac ? opts->hmac_key_base64 : opts->key_base64;
        std::size_t size = hmac ? sizeof(opts->hmac_key_base64)
                                : sizeof(opts->key_base64);
        strlcpy(field, val, size);
        if (hmac) {
            opts->have_hmac_base64_key = 1;
            opts->use_hmac = 1;
        } else {
            opts->have_base64_key = 1;
        }
        if (!is_base64(val, static_cast<unsigned short>(std::strlen(val)))) {
            log_msg(LOG_VERBOSITY_WARNING,
                    "%s value does not look like Base64-encoded data.",
                    rc_var_name(pos));
            return RC_APPLY_BAD;
        }
        return RC_APPLY_OK;
    }
    case QEL_HMAC_DIGEST_TYPE:
        if ((n = hmac_digest_strtoint(val)) < 0) {
            log_msg(LOG_VERBOSITY_WARNING,
                    "HMAC_DIGEST_TYPE argument '%s' must be one of "
                    "{md5,sha1,sha256,sha384,sha512,sha3_256,sha3_512}",
                    val);
            return RC_APPLY_BAD;
        }
        opts->hmac_type = n;
        return RC_APPLY_OK;
    case QEL_HMAC_KEY:
        strlcpy(opts->hmac_key, val, sizeof(opts->hmac_key));
        opts->have_hmac_key = 1;
        opts->use_hmac = 1;
        return RC_APPLY_OK;
    case QEL_USE_HMAC: set_flag(opts->use_hmac, val); return RC_APPLY_OK;
    case QEL_USE_WGET_USER_AGENT:
        set_flag(opts->use_wget_user_agent, val);
        return RC_APPLY_OK;
    case QEL_RESOLVE_URL:
        if (!replace_owned(&opts->resolve_url, val)) {
            log_msg(LOG_VERBOSITY_ERROR, "Memory allocation error for resolve URL.");
            return RC_APPLY_FATAL;
        }
        return RC_APPLY_OK;
    case QEL_SERVER_RESOLVE_IPV4:
        set_flag(opts->server_resolve_ipv4, val);
        return RC_APPLY_OK;
    case QEL_NAT_LOCAL: set_flag(opts->nat_local, val); return RC_APPLY_OK;
    case QEL_NAT_RAND_PORT: set_flag(opts->nat_rand_port, val); return RC_APPLY_OK;
    case QEL_NAT_PORT:
        if (!rc_number(val, 0, MAX_PORT, &n))
            return RC_APPLY_BAD;
        opts->nat_port = n;
        return RC_APPLY_OK;
    case QEL_VERBOSE:
        if (is_yes(val)) {
            opts->verbose = 1;
        } else {
            if (!rc_number(val, 0, MAX_RC_VERBOSE, &n))
                return RC_APPLY_BAD;
            opts->verbose = static_cast<std::uint8_t>(n);
        }
        log_set_verbosity(LOG_VERBOSITY_NORMAL + opts->verbose);
        return RC_APPLY_OK;
    case QEL_RESOLVE_IP_HTTP:
    case QEL_RESOLVE_IP_HTTPS:
        set_flag(opts->resolve_ip_http_https, val);
        return RC_APPLY_OK;
    case QEL_RESOLVE_HTTP_ONLY:
        set_flag(opts->resolve_http_only, val);
        return RC_APPLY_OK;
    case QEL_WGET_CMD:
        if (!replace_owned(&opts->wget_bin, val)) {
            log_msg(LOG_VERBOSITY_ERROR,
                    "Memory allocation error for wget command path.");
            return RC_APPLY_FATAL;
        }
        return RC_APPLY_OK;
    case QEL_NO_SAVE_ARGS: set_flag(opts->no_save_args, val); return RC_APPLY_OK;
    default:
        return RC_APPLY_BAD;
    }
}

namespace {

// What an error message shows of a line's first word. It is cut before its
// first character that no variable name holds: a word like
// KEY_BASE64=c2VjcmV0 is the whole text of a line without a blank, its value
// included, and is shown as KEY_BASE64. What is left is shown only when it
// is a variable name in any letter case or, from six characters on, a name
// mistyped by at most two letters: any other word may be a key, a piece of
// one or a passphrase, and shows as "?". A comment mark after blanks stays
// a comment mark.
struct shown_name {
    int len;
    const char *text;
};

constexpr std::size_t MISTYPED_NAME_MIN_LEN = 6;
constexpr std::size_t MISTYPED_NAME_EDITS = 2;

// Whether the len characters of word turn into name with at most
// MISTYPED_NAME_EDITS insertions, deletions or changes of a letter, letter
// case aside (Levenshtein distance).
bool within_edits_of(const char *word, std::size_t len, const char *name) {
    const std::size_t name_len = std::strlen(name);
    if ((len > name_len ? len - name_len : name_len - len) > MISTYPED_NAME_EDITS)
        return false;
    // Distances from the first i characters of word to each prefix of name.
    std::array<std::size_t, MAX_RC_VAR_LEN + 1> row{};
    for (std::size_t j = 0; j <= name_len; ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= len; ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= name_len; ++j) {
            const bool same = client_text::ascii_lower(static_cast<unsigned char>(word[i - 1])) ==
                              client_text::ascii_lower(static_cast<unsigned char>(name[j - 1]));
            const std::size_t next =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[name_len] <= MISTYPED_NAME_EDITS;
}

shown_name rc_shown_name(const char *word) {
    if (word[0] == '#')
        return {1, "#"};
    std::size_t n = 0;
    for (;; ++n) {
        const char c = word[n];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            break;
    }
    for (const auto &v : qel_var_array) {
        const bool named = std::strlen(v.name) == n && client_text::ncasecmp(v.name, word, n) == 0;
        if (named || (n >= MISTYPED_NAME_MIN_LEN && within_edits_of(word, n, v.name)))
            return {static_cast<int>(n), word};
    }
    return {1, "?"};
}

} // namespace

void log_rc_malformed(const char *path, int line_no, const char *name) {
    const shown_name shown = rc_shown_name(name);
    log_msg(LOG_VERBOSITY_WARNING, "*Invalid entry in '%s', line %i: var=%.*s",
            path, line_no, shown.len, shown.text);
}

void log_rc_param_error(const char *path, int line_no, const char *name,
                        const char *val) {
    const shown_name shown = rc_shown_name(name);
    if (val == nullptr)
        log_msg(LOG_VERBOSITY_WARNING, "Parameter error in %s, line %i: var=%.*s", path,
                line_no, shown.len, shown.text);
    else
        log_msg(LOG_VERBOSITY_WARNING, "Parameter error in %s, line %i: var=%.*s, val=%s",
                path, line_no, shown.len, shown.text, val);
}

void log_rc_too_long(const char *path, int line_no) {
    log_msg(LOG_VERBOSITY_WARNING,
            "Parameter error in %s, line %i: line longer than %i characters", path,
            line_no, MAX_LINE_LEN - 1);
}

// ---- reading a stanza ---------------------------------------------------------

int process_rc_section(const char *stanza, client_options *opts) {
    char path[MAX_PATH_LEN];
    if (set_rc_file(path, opts) != 0)
        return 1;

    rc_walk walk(rc_reader::stanza_read);
    switch (walk.open(path, path)) {
    case rc_walk::opened:
        break;
    case rc_walk::missing:
        create_rc_from_template(path);
        return 0;
    case rc_walk::failed:
        return 0;
    case rc_walk::refused:
        return 1;
    }

    log_msg(LOG_VERBOSITY_DEBUG, "process_rc_section() : Parsing section '%s' ...",
            stanza);

    // Split values may hold keys: wiped on every way out.
    rc_param param{};
    qel::wipe_guard param_guard(&param, sizeof(param));

    bool inside = false;
    bool param_error = false;
    while (walk.next()) {
        if (walk.kind() == rc_line_kind::header) {
            inside = walk.is_header_of(stanza);
            if (opts->use_rc_stanza[0] != '\0' && walk.is_header_of(opts->use_rc_stanza))
                opts->got_named_stanza = 1;
            continue;
        }
        if (walk.kind() == rc_line_kind::skipped || !inside)
            continue;
        const rc_line &line = walk.line();
        if (line.too_long) {
            // Its first part alone would be a different line.
            param_error = true;
            log_rc_too_long(path, walk.line_no());
            continue;
        }
        if (!is_rc_param(line.text, &param)) {
            log_rc_malformed(path, walk.line_no(), param.name);
            walk.close();
            return 1;
        }
        log_msg(LOG_VERBOSITY_DEBUG, "parse_rc_param() : Parsing variable %s...",
                param.name);
        int pos = rc_var_pos_of(param.name);
        rc_apply_result r =
            pos < 0 ? RC_APPLY_BAD
                    : apply_rc_var(opts, static_cast<unsigned>(pos), param.val);
        if (r == RC_APPLY_FATAL) {
            walk.close();
            return 1;
        }
        if (r == RC_APPLY_BAD) {
            param_error = true;
            // An unknown name may be a mistyped key variable: its value is
            // left out just as for the known key variables.
            const bool val_hidden = pos < 0 || rc_var_is_key(static_cast<unsigned>(pos));
            log_rc_param_error(path, walk.line_no(), param.name,
                               val_hidden ? nullptr : param.val);
        }
    }
    walk.close();
    if (!walk.read_to_end())
        return 1;
    return param_error ? 1 : 0;
}

// ---- stanza list ------------------------------------------------------------------

int list_rc_stanzas(client_options *opts) {
    char path[MAX_PATH_LEN];
    if (set_rc_file(path, opts) != 0)
        return 1;
    rc_walk walk(rc_reader::stanza_list);
    if (walk.open(path, path) != rc_walk::opened)
        return 1;
    log_msg(LOG_VERBOSITY_NORMAL, "The following stanzas are configured in %s :",
            path);
    while (walk.next())
        if (walk.kind() == rc_line_kind::header && !walk.is_header_of(DEFAULT_STANZA))
            log_msg(LOG_VERBOSITY_NORMAL, " - %s", walk.stanza());
    walk.close();
    return walk.read_to_end() ? 0 : 1;
}
