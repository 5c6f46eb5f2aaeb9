// The rc variables: one row each, with the rule that reads a value into the
// options and the form that writes it back.
#include "rc_vars.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "client_config.h"
#include "client_text.h"
#include "log_msg.h"
#include "qel_util.h"

namespace {

using rec = client_options; // the record a row fills

template <auto Field>
using field_type = std::remove_reference_t<decltype(std::declval<rec &>().*Field)>;

bool is_yes(const char *val) { return client_text::iequals(val, "Y"); }

// A value that is not wholly a number ("62x", "ten") is refused, not read
// as its leading digits or as 0.
bool rc_number(const char *val, int min, int max, int *out)
{
    int status = 0;
    int v = strtol_wrapper(val, min, max, 0, &status);
    if (status != 0 || !client_text::is_decimal(val))
        return false;
    *out = v;
    return true;
}

// ---- the three plain kinds ------------------------------------------------

template <auto Field>
rc_apply_result read_text(rec *opts, const rc_var &, const char *val)
{
    strlcpy(opts->*Field, val, sizeof(opts->*Field));
    return RC_APPLY_OK;
}

template <auto Field>
void write_text(const rec *opts, char *val, std::size_t size)
{
    strlcpy(val, opts->*Field, size);
}

template <auto Field>
constexpr rc_rule text{rc_kind::text, read_text<Field>, write_text<Field>};

template <auto Field>
rc_apply_result read_flag(rec *opts, const rc_var &, const char *val)
{
    if (is_yes(val))
        opts->*Field = 1;
    return RC_APPLY_OK;
}

template <auto Field>
void write_flag(const rec *opts, char *val, std::size_t size)
{
    strlcpy(val, opts->*Field ? "Y" : "N", size);
}

template <auto Field>
constexpr rc_rule flag{rc_kind::flag, read_flag<Field>, write_flag<Field>};

template <auto Field, int Min, int Max>
rc_apply_result read_number(rec *opts, const rc_var &, const char *val)
{
    int n = 0;
    if (!rc_number(val, Min, Max, &n))
        return RC_APPLY_BAD;
    opts->*Field = static_cast<field_type<Field>>(n);
    return RC_APPLY_OK;
}

template <auto Field>
void write_number(const rec *opts, char *val, std::size_t size)
{
    std::snprintf(val, size, "%d", static_cast<int>(opts->*Field));
}

template <auto Field, int Min, int Max>
constexpr rc_rule number{rc_kind::number, read_number<Field, Min, Max>, write_number<Field>};

// Taken by reference: a row of its own rule cannot leave either out.
constexpr rc_rule own(rc_apply_result (&read)(rec *, const rc_var &, const char *),
                      void (&write)(const rec *, char *, std::size_t))
{
    return {rc_kind::own, read, write};
}

// Read, never written.
constexpr rc_rule unwritten(rc_apply_result (&read)(rec *, const rc_var &, const char *))
{
    return {rc_kind::own, read, nullptr};
}

// ---- rules of their own -----------------------------------------------------

// Digests, protocols, modes: a name the table of names knows, written back
// as that table names the value.
template <auto Field, int (*ToInt)(const char *)>
rc_apply_result read_name(rec *opts, const rc_var &, const char *val)
{
    const int n = ToInt(val);
    if (n < 0)
        return RC_APPLY_BAD;
    opts->*Field = static_cast<field_type<Field>>(n);
    return RC_APPLY_OK;
}

template <auto Field, int (*ToText)(int, char *, std::size_t)>
void write_name(const rec *opts, char *val, std::size_t size)
{
    ToText(opts->*Field, val, size);
}

template <auto Field, int (*ToInt)(const char *), int (*ToText)(int, char *, std::size_t)>
constexpr rc_rule name_of = own(read_name<Field, ToInt>, write_name<Field, ToText>);

rc_apply_result read_hmac_digest_type(rec *opts, const rc_var &var, const char *val)
{
    if (read_name<&rec::hmac_type, hmac_digest_strtoint>(opts, var, val) == RC_APPLY_OK)
        return RC_APPLY_OK;
    log_msg(LOG_VERBOSITY_WARNING,
            "HMAC_DIGEST_TYPE argument '%s' must be one of "
            "{md5,sha1,sha256,sha384,sha512,sha3_256,sha3_512}",
            val);
    return RC_APPLY_BAD;
}

// A cut server name is a different host: the packet, and with it the keys'
// authority, would go there.
rc_apply_result read_spa_server(rec *opts, const rc_var &var, const char *val)
{
    if (std::strlen(val) >= sizeof(opts->spa_server_str)) {
        log_msg(LOG_VERBOSITY_WARNING, "SPA_SERVER value is longer than %i characters.",
                static_cast<int>(sizeof(opts->spa_server_str)) - 1);
        return RC_APPLY_BAD;
    }
    return read_text<&rec::spa_server_str>(opts, var, val);
}

rc_apply_result read_allow_ip(rec *opts, const rc_var &, const char *val)
{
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
}

rc_apply_result read_time_offset(rec *opts, const rc_var &, const char *val)
{
    const char *text = val[0] == '-' ? val + 1 : val;
    int *target = val[0] == '-' ? &opts->time_offset_minus : &opts->time_offset_plus;
    if (!parse_time_offset(text, target)) {
        log_msg(LOG_VERBOSITY_WARNING, "TIME_OFFSET argument '%s' invalid.", text);
        return RC_APPLY_BAD;
    }
    return RC_APPLY_OK;
}

// The largest unit that divides the offset keeps the digits within what
// parse_time_offset reads back (at most 65536 of a unit).
void format_time_offset(char *out, std::size_t size, const char *sign, int seconds)
{
    static constexpr struct {
        int secs;
        const char *suffix;
    } units[] = {{86400, "d"}, {3600, "h"}, {60, "m"}, {1, ""}};
    if (seconds == 0) {
        std::snprintf(out, size, "%s0", sign);
        return;
    }
    for (const auto &u : units) {
        if (seconds % u.secs == 0 && seconds / u.secs <= MAX_FW_TIMEOUT) {
            std::snprintf(out, size, "%s%d%s", sign, seconds / u.secs, u.suffix);
            return;
        }
    }
    std::snprintf(out, size, "%s%d", sign, seconds);
}

void write_time_offset(const rec *opts, char *val, std::size_t size)
{
    if (opts->time_offset_minus != 0)
        format_time_offset(val, size, "-", opts->time_offset_minus);
    else
        format_time_offset(val, size, "", opts->time_offset_plus);
}

// Takes effect at once: the rest of the file is read at the new verbosity.
rc_apply_result read_verbose(rec *opts, const rc_var &, const char *val)
{
    if (is_yes(val)) {
        opts->verbose = 1;
    } else {
        int n = 0;
        if (!rc_number(val, 0, MAX_RC_VERBOSE, &n))
            return RC_APPLY_BAD;
        opts->verbose = static_cast<std::uint8_t>(n);
    }
    log_set_verbosity(LOG_VERBOSITY_NORMAL + opts->verbose);
    return RC_APPLY_OK;
}

void write_verbose(const rec *opts, char *val, std::size_t size)
{
    int v = opts->verbose > MAX_RC_VERBOSE ? MAX_RC_VERBOSE : opts->verbose;
    if (v > 1)
        std::snprintf(val, size, "%d", v);
    else
        std::snprintf(val, size, "%s", v == 1 ? "Y" : "N");
}

rc_apply_result read_key(rec *opts, const rc_var &var, const char *val)
{
    read_text<&rec::key>(opts, var, val);
    opts->have_key = 1;
    return RC_APPLY_OK;
}

rc_apply_result read_hmac_key(rec *opts, const rc_var &var, const char *val)
{
    read_text<&rec::hmac_key>(opts, var, val);
    opts->have_hmac_key = 1;
    opts->use_hmac = 1;
    return RC_APPLY_OK;
}

// A Base64 key is taken either way; one that fails the check is named,
// never shown.
rc_apply_result base64_checked(const rc_var &var, const char *val)
{
    if (is_base64(val, static_cast<unsigned short>(std::strlen(val))))
        return RC_APPLY_OK;
    log_msg(LOG_VERBOSITY_WARNING, "%s value does not look like Base64-encoded data.", var.name);
    return RC_APPLY_BAD;
}

rc_apply_result read_key_base64(rec *opts, const rc_var &var, const char *val)
{
    read_text<&rec::key_base64>(opts, var, val);
    opts->have_base64_key = 1;
    return base64_checked(var, val);
}

rc_apply_result read_hmac_key_base64(rec *opts, const rc_var &var, const char *val)
{
    read_text<&rec::hmac_key_base64>(opts, var, val);
    opts->have_hmac_base64_key = 1;
    opts->use_hmac = 1;
    return base64_checked(var, val);
}

// The owned texts: the old one goes, the new copy may fail to be made.
bool replace_owned(char **slot, const char *val)
{
    std::free(*slot);
    *slot = client_text::dup_text(val);
    return *slot != nullptr;
}

rc_apply_result read_resolve_url(rec *opts, const rc_var &, const char *val)
{
    if (replace_owned(&opts->resolve_url, val))
        return RC_APPLY_OK;
    log_msg(LOG_VERBOSITY_ERROR, "Memory allocation error for resolve URL.");
    return RC_APPLY_FATAL;
}

rc_apply_result read_wget_cmd(rec *opts, const rc_var &, const char *val)
{
    if (replace_owned(&opts->wget_bin, val))
        return RC_APPLY_OK;
    log_msg(LOG_VERBOSITY_ERROR, "Memory allocation error for wget command path.");
    return RC_APPLY_FATAL;
}

// Empty when there is none.
template <auto Field>
void write_owned(const rec *opts, char *val, std::size_t size)
{
    strlcpy(val, opts->*Field != nullptr ? opts->*Field : "", size);
}

constexpr rc_rule digest_name = name_of<&rec::digest_type, digest_strtoint, digest_inttostr>;
constexpr rc_rule proto_name = name_of<&rec::spa_proto, proto_strtoint, proto_inttostr>;
constexpr rc_rule mode_name = name_of<&rec::encryption_mode, enc_mode_strtoint, enc_mode_inttostr>;
constexpr rc_rule hmac_digest_name =
    own(read_hmac_digest_type, write_name<&rec::hmac_type, hmac_digest_inttostr>);

constexpr bool PROTECTED = true;
constexpr bool KEY = true;

} // namespace

// Table order; the position selects the row and is its save-mask bit.
constexpr rc_var qel_var_array[QEL_RC_VAR_COUNT] = {
    {"DIGEST_TYPE", QEL_DIGEST_TYPE, digest_name, false, false},
    {"SPA_SERVER_PROTO", QEL_SPA_SERVER_PROTO, proto_name, false, false},
    // A datagram to port 0 is sent and reaches nothing.
    {"SPA_SERVER_PORT", QEL_SPA_SERVER_PORT, number<&rec::spa_dst_port, 1, MAX_PORT>, false, false},
    {"SPA_SOURCE_PORT", QEL_SPA_SOURCE_PORT, number<&rec::spa_src_port, 0, MAX_PORT>, false, false},
    {"FW_TIMEOUT", QEL_FW_TIMEOUT, number<&rec::fw_timeout, 0, MAX_FW_TIMEOUT>, false, false},
    {"ALLOW_IP", QEL_ALLOW_IP, own(read_allow_ip, write_text<&rec::allow_ip_str>), false, false},
    {"TIME_OFFSET", QEL_TIME_OFFSET, own(read_time_offset, write_time_offset), false, false},
    {"ENCRYPTION_MODE", QEL_ENCRYPTION_MODE, mode_name, false, false},
    {"USE_GPG", QEL_USE_GPG, flag<&rec::use_gpg>, false, false},
    {"USE_GPG_AGENT", QEL_USE_GPG_AGENT, flag<&rec::use_gpg_agent>, false, false},
    {"GPG_RECIPIENT", QEL_GPG_RECIPIENT, text<&rec::gpg_recipient>, PROTECTED, false},
    {"GPG_SIGNER", QEL_GPG_SIGNER, text<&rec::gpg_signer>, PROTECTED, false},
    // A trailing backslash stays, unlike with the option.
    {"GPG_HOMEDIR", QEL_GPG_HOMEDIR, text<&rec::gpg_home_dir>, false, false},
    {"GPG_EXE", QEL_GPG_EXE, text<&rec::gpg_exe>, false, false},
    // The two passwords fill the key fields and are never written.
    {"GPG_SIGNING_PW", QEL_GPG_SIGNING_PW, unwritten(read_key), PROTECTED, KEY},
    {"GPG_SIGNING_PW_BASE64", QEL_GPG_SIGNING_PW_BASE64, unwritten(read_key_base64), PROTECTED,
     KEY},
    {"GPG_NO_SIGNING_PW", QEL_GPG_NO_SIGNING_PW, flag<&rec::gpg_no_signing_pw>, false, false},
    {"SPOOF_USER", QEL_SPOOF_USER, text<&rec::spoof_user>, false, false},
    {"SPOOF_SOURCE_IP", QEL_SPOOF_SOURCE_IP, text<&rec::spoof_ip_src_str>, false, false},
    {"ACCESS", QEL_ACCESS, text<&rec::access_str>, false, false},
    {"SPA_SERVER", QEL_SPA_SERVER, own(read_spa_server, write_text<&rec::spa_server_str>), false,
     false},
    {"RAND_PORT", QEL_RAND_PORT, flag<&rec::rand_port>, false, false},
    {"KEY", QEL_KEY, own(read_key, write_text<&rec::key>), PROTECTED, KEY},
    {"KEY_BASE64", QEL_KEY_BASE64, own(read_key_base64, write_text<&rec::key_base64>), PROTECTED,
     KEY},
    {"HMAC_DIGEST_TYPE", QEL_HMAC_DIGEST_TYPE, hmac_digest_name, false, false},
    {"HMAC_KEY_BASE64", QEL_HMAC_KEY_BASE64,
     own(read_hmac_key_base64, write_text<&rec::hmac_key_base64>), PROTECTED, KEY},
    {"HMAC_KEY", QEL_HMAC_KEY, own(read_hmac_key, write_text<&rec::hmac_key>), PROTECTED, KEY},
    {"USE_HMAC", QEL_USE_HMAC, flag<&rec::use_hmac>, false, false},
    {"USE_WGET_USER_AGENT", QEL_USE_WGET_USER_AGENT, flag<&rec::use_wget_user_agent>, false, false},
    {"KEY_FILE", QEL_KEY_FILE, text<&rec::get_key_file>, false, false},
    {"HMAC_KEY_FILE", QEL_HMAC_KEY_FILE, text<&rec::get_hmac_key_file>, false, false},
    {"NAT_ACCESS", QEL_NAT_ACCESS, text<&rec::nat_access_str>, false, false},
    {"HTTP_USER_AGENT", QEL_HTTP_USER_AGENT, text<&rec::http_user_agent>, false, false},
    {"RESOLVE_URL", QEL_RESOLVE_URL, own(read_resolve_url, write_owned<&rec::resolve_url>), false,
     false},
    {"SERVER_RESOLVE_IPV4", QEL_SERVER_RESOLVE_IPV4, flag<&rec::server_resolve_ipv4>, false, false},
    {"NAT_LOCAL", QEL_NAT_LOCAL, flag<&rec::nat_local>, false, false},
    {"NAT_RAND_PORT", QEL_NAT_RAND_PORT, flag<&rec::nat_rand_port>, false, false},
    {"NAT_PORT", QEL_NAT_PORT, number<&rec::nat_port, 0, MAX_PORT>, false, false},
    {"VERBOSE", QEL_VERBOSE, own(read_verbose, write_verbose), false, false},
    {"RESOLVE_IP_HTTP", QEL_RESOLVE_IP_HTTP, flag<&rec::resolve_ip_http_https>, false, false},
    {"RESOLVE_IP_HTTPS", QEL_RESOLVE_IP_HTTPS, flag<&rec::resolve_ip_http_https>, false, false},
    // This alone does not switch the lookup on.
    {"RESOLVE_HTTP_ONLY", QEL_RESOLVE_HTTP_ONLY, flag<&rec::resolve_http_only>, false, false},
    {"WGET_CMD", QEL_WGET_CMD, own(read_wget_cmd, write_owned<&rec::wget_bin>), false, false},
    {"NO_SAVE_ARGS", QEL_NO_SAVE_ARGS, flag<&rec::no_save_args>, false, false},
};

namespace {

constexpr bool same_name(const char *a, const char *b)
{
    for (; *a != '\0' || *b != '\0'; ++a, ++b)
        if (*a != *b)
            return false;
    return true;
}

// Every position has one row and every name one. Every row has a rule and
// a written form by the way it is made: only unwritten() leaves the form
// out, for the two GPG passwords.
constexpr bool table_holds_together()
{
    bool seen[QEL_RC_VAR_COUNT] = {};
    for (const rc_var &v : qel_var_array) {
        if (v.pos >= QEL_RC_VAR_COUNT || seen[v.pos])
            return false;
        seen[v.pos] = true;
        // A key left out of the protected list would go without a question.
        if (v.is_key && !v.is_protected)
            return false;
        for (const rc_var &o : qel_var_array)
            if (&o != &v && same_name(o.name, v.name))
                return false;
    }
    return true;
}
static_assert(table_holds_together());

} // namespace

const rc_var *rc_var_at(unsigned pos)
{
    for (const auto &v : qel_var_array)
        if (v.pos == pos)
            return &v;
    return nullptr;
}

const rc_var *rc_var_named(const char *name)
{
    for (const auto &v : qel_var_array)
        if (std::strcmp(v.name, name) == 0)
            return &v;
    return nullptr;
}

const char *rc_var_name(unsigned pos)
{
    const rc_var *v = rc_var_at(pos);
    return v != nullptr ? v->name : nullptr;
}

int rc_var_pos_of(const char *name)
{
    const rc_var *v = rc_var_named(name);
    return v != nullptr ? static_cast<int>(v->pos) : -1;
}

bool rc_var_is_key(unsigned pos)
{
    const rc_var *v = rc_var_at(pos);
    return v != nullptr && v->is_key;
}

bool rc_var_is_protected(unsigned pos)
{
    const rc_var *v = rc_var_at(pos);
    return v != nullptr && v->is_protected;
}

rc_apply_result apply_rc_var(client_options *opts, unsigned pos, const char *val)
{
    const rc_var *v = rc_var_at(pos);
    return v != nullptr ? v->rule.read(opts, *v, val) : RC_APPLY_BAD;
}

bool rc_var_value(unsigned pos, const client_options *opts, char *val, std::size_t size)
{
    val[0] = '\0';
    const rc_var *v = rc_var_at(pos);
    if (v == nullptr || v->rule.write == nullptr)
        return false;
    v->rule.write(opts, val, size);
    return true;
}
