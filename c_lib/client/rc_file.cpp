// The rc file: its path, its template, reading one stanza into the options
// (each variable's value rule is its row in rc_vars.cpp), and the stanza list.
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

// ---- text routines ----------------------------------------------------------

void chop_char(char *str, int chop)
{
    if (str == nullptr || str[0] == '\0')
        return;
    std::size_t len = std::strlen(str);
    if (len > 1 && str[len - 1] == static_cast<char>(chop))
        str[len - 1] = '\0';
}

void chop_newline(char *str) { chop_char(str, '\n'); }

void chop_spaces(char *str)
{
    if (str == nullptr || str[0] == '\0')
        return;
    for (std::size_t i = std::strlen(str) - 1; i > 0 && str[i] == ' '; --i)
        str[i] = '\0';
}

// Cuts after the last character that is not white space, looking no further
// back than the second character: when everything after the first is white
// space the text stays as it is.
void chop_whitespace(char *str)
{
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

int is_rc_param(const char *line, rc_param *param)
{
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
        return 0; // the caller names file, line and variable, never the line
    if (vlen >= sizeof(param->val))
        vlen = sizeof(param->val) - 1;
    std::memcpy(param->val, val, vlen);
    param->val[vlen] = '\0';
    chop_whitespace(param->val);
    return 1;
}

// ---- time offsets -----------------------------------------------------------

int parse_time_offset(const char *offset_str, int *offset)
{
    if (offset_str == nullptr || offset_str[0] == '\0' || offset == nullptr)
        return 0;
    char digits[9] = {}; // at most eight digits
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
    *offset = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) *
                                                          static_cast<std::uint64_t>(unit)));
    return 1;
}

// ---- path ---------------------------------------------------------------------

int set_rc_file(char *path, const client_options *opts)
{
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
            log_msg(LOG_VERBOSITY_ERROR, "Warning: Unable to determine HOME directory.\n"
                                         " No .ziradova file processed.");
            return 1;
        }
        // Leaves room for the separator and the file name in 1023 characters.
        if (home.size() > MAX_PATH_LEN - 1 - 1 - (sizeof(RC_FILE_NAME) - 1)) {
            log_msg(LOG_VERBOSITY_ERROR, "Warning: Path to .ziradova file is too long.\n"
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

void create_rc_from_template(const char *path)
{
    log_msg(LOG_VERBOSITY_NORMAL, "[*] Creating initial rc file: %s.", path);
    // Written beside the path and moved there whole, only where nothing is
    // yet: a write that stops leaves no cut template behind.
    private_output out;
    plat::write_place place;
    const int refused = place_to_write(path, write_rule::create, place);
    if (refused != 0 || !out.open(place)) {
        log_msg(LOG_VERBOSITY_WARNING, "Unable to create initial rc file: %s: %s", path,
                write_error_text(refused != 0 ? refused : errno));
        return;
    }
    const std::size_t len = std::strlen(rc_template_text);
    if (std::fwrite(rc_template_text, 1, len, out.stream()) != len || !out.finish()) {
        log_msg(LOG_VERBOSITY_WARNING, "Unable to write default setup to rcfile: %s: %s", path,
                std::strerror(errno));
        return;
    }
    if (!out.commit(false))
        log_msg(LOG_VERBOSITY_WARNING, "Unable to create initial rc file: %s: %s", path,
                std::strerror(errno));
}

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
bool within_edits_of(const char *word, std::size_t len, const char *name)
{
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

shown_name rc_shown_name(const char *word)
{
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

void log_rc_malformed(const char *path, int line_no, const char *name)
{
    const shown_name shown = rc_shown_name(name);
    log_msg(LOG_VERBOSITY_WARNING, "*Invalid entry in '%s', line %i: var=%.*s", path, line_no,
            shown.len, shown.text);
}

void log_rc_param_error(const char *path, int line_no, const char *name, const char *val)
{
    const shown_name shown = rc_shown_name(name);
    if (val == nullptr)
        log_msg(LOG_VERBOSITY_WARNING, "Parameter error in %s, line %i: var=%.*s", path, line_no,
                shown.len, shown.text);
    else
        log_msg(LOG_VERBOSITY_WARNING, "Parameter error in %s, line %i: var=%.*s, val=%s", path,
                line_no, shown.len, shown.text, val);
}

void log_rc_too_long(const char *path, int line_no)
{
    log_msg(LOG_VERBOSITY_WARNING, "Parameter error in %s, line %i: line longer than %i characters",
            path, line_no, MAX_LINE_LEN - 1);
}

// ---- reading a stanza ---------------------------------------------------------

int process_rc_section(const char *stanza, client_options *opts)
{
    char path[MAX_PATH_LEN];
    if (set_rc_file(path, opts) != 0)
        return 1;

    rc_walk walk(rc_reader::stanza_read);
    switch (walk.open(path)) {
    case rc_walk::opened: break;
    case rc_walk::missing: create_rc_from_template(path); return 0;
    case rc_walk::failed: return 0;
    case rc_walk::refused: return 1;
    }

    log_msg(LOG_VERBOSITY_DEBUG, "process_rc_section() : Parsing section '%s' ...", stanza);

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
        // Named as the error lines name it: a word that is no variable's
        // name may be a piece of a key.
        const shown_name shown = rc_shown_name(param.name);
        log_msg(LOG_VERBOSITY_DEBUG, "parse_rc_param() : Parsing variable %.*s...", shown.len,
                shown.text);
        int pos = rc_var_pos_of(param.name);
        rc_apply_result r =
            pos < 0 ? RC_APPLY_BAD : apply_rc_var(opts, static_cast<unsigned>(pos), param.val);
        if (r == RC_APPLY_FATAL) {
            walk.close();
            return 1;
        }
        if (r == RC_APPLY_BAD) {
            param_error = true;
            // An unknown name may be a mistyped key variable: its value is
            // left out just as for the known key variables.
            const bool val_hidden = pos < 0 || rc_var_is_key(static_cast<unsigned>(pos));
            log_rc_param_error(path, walk.line_no(), param.name, val_hidden ? nullptr : param.val);
        }
    }
    walk.close();
    if (!walk.read_to_end())
        return 1;
    return param_error ? 1 : 0;
}

// ---- stanza list ------------------------------------------------------------------

int list_rc_stanzas(client_options *opts)
{
    char path[MAX_PATH_LEN];
    if (set_rc_file(path, opts) != 0)
        return 1;
    rc_walk walk(rc_reader::stanza_list);
    if (walk.open(path) != rc_walk::opened)
        return 1;
    log_msg(LOG_VERBOSITY_NORMAL, "The following stanzas are configured in %s :", path);
    while (walk.next())
        if (walk.kind() == rc_line_kind::header && !walk.is_header_of(DEFAULT_STANZA))
            log_msg(LOG_VERBOSITY_NORMAL, " - %s", walk.stanza());
    walk.close();
    return walk.read_to_end() ? 0 : 1;
}
