// config_init: the command line and the rc file into one options record.
//
// Two passes of getopt_long over the same vector: the first picks out what
// decides how the rc file is used, the rc stanzas are read, and the second
// applies every option so the command line overrides the rc file. Nothing
// here ends the process: each end of the client unwinds as a config_status.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "client_text.h"

#include "arg_secrets.h"
#include "client_config.h"
#include "keys.h"
#include "log_msg.h"
#include "option_table.h"
#include "platform.h"
#include "qel.h"
#include "qel_util.h"
#include "trusted_file.h"

namespace {

// The parser keeps its position and scan state process-wide; 0 makes the
// next call start afresh at element 1 (glibc re-initialises fully).
void reset_parser()
{
    optind = 0;
    opterr = 0;
}

// One call of the parser. *long_index is the row of cmd_opts when the option
// was given in its long form, else -1; *scanned_from is where the call began.
int next_option(int argc, char **argv, int *long_index, int *scanned_from)
{
    *long_index = -1;
    *scanned_from = optind > 0 ? optind : 1;
    return getopt_long(argc, argv, getopt_opts(), cmd_opts(), long_index);
}

// " '--a' '--b' ...": the first option a prefix begins and every later one
// the parser would take differently, in table order, as the parser lists
// them.
std::string long_candidates(const char *name, std::size_t len)
{
    std::string out;
    const option_row *first = nullptr;
    for (const option_row &o : option_rows()) {
        if (o.name == nullptr || std::strncmp(o.name, name, len) != 0)
            continue;
        if (first == nullptr)
            first = &o;
        else if (same_option(o, *first))
            continue;
        out += " '--";
        out += o.name;
        out += '\'';
    }
    return out;
}

// The complaint of the parser about the option it just refused, in the
// parser's words, once per call. A long option is named up to its '=' only:
// "--key=<key>" is ambiguous, and a mistyped key option is unknown, and
// either would print the key.
void complain(int argc, char **argv, int scanned_from)
{
    const char *prog = argc > 0 && argv[0] != nullptr ? argv[0] : DOZERI_PROG_NAME;
    // A long option is always consumed by the call that refuses it; a short
    // one inside a cluster is not, and then argv[optind - 1] is an earlier
    // word.
    const int at = optind - 1;
    const char *word = at >= scanned_from && at < argc ? argv[at] : nullptr;
    if (word != nullptr && word[0] == '-' && word[1] == '-' && word[2] != '\0') {
        const char *name = word + 2;
        const auto len = std::strcspn(name, "=");
        const int shown = static_cast<int>(len);
        const long_match m = match_long(name, len);
        if (!m.found)
            log_msg(LOG_VERBOSITY_ERROR, "%s: unrecognized option '--%.*s'", prog, shown, name);
        else if (m.ambiguous)
            log_msg(LOG_VERBOSITY_ERROR, "%s: option '--%.*s' is ambiguous; possibilities:%s", prog,
                    shown, name, long_candidates(name, len).c_str());
        else if (name[len] == '=')
            log_msg(LOG_VERBOSITY_ERROR, "%s: option '--%s' doesn't allow an argument", prog,
                    m.row->name);
        else
            log_msg(LOG_VERBOSITY_ERROR, "%s: option '--%s' requires an argument", prog,
                    m.row->name);
        return;
    }
    if (takes_a_value(optopt))
        log_msg(LOG_VERBOSITY_ERROR, "%s: option requires an argument -- '%c'", prog, optopt);
    else
        log_msg(LOG_VERBOSITY_ERROR, "%s: invalid option -- '%c'", prog, optopt);
}

// Which letter of its word each call of the parser read: it reads a cluster
// one letter a call and keeps its place there to itself. One instance
// follows one pass, and is told of every call that read an option.
class letter_reader {
public:
    // The call that began at scanned_from returned c (long_index as the
    // parser set it).
    void follow(int argc, char **argv, int scanned_from, int c, int long_index)
    {
        letter_ = next_;
        if (letter_ == nullptr || *letter_ == '\0') {
            // A new word: the first that reads as an option from where the
            // call began, as the parser passes over the others.
            word_ = nullptr;
            for (int i = scanned_from; i < argc && argv[i] != nullptr; ++i) {
                if (argv[i][0] == '-' && argv[i][1] != '\0') {
                    word_ = argv[i];
                    break;
                }
            }
            letter_ = word_ != nullptr && word_[1] != '-' ? word_ + 1 : nullptr;
        }
        if (letter_ == nullptr) {
            next_ = nullptr; // a long option
            return;
        }
        // A parser that reads otherwise (another system's reads the rest of
        // a cluster after a '-' as a long option) leaves the place unknown
        // from here on.
        const int read = c == '?' || c == ':' ? optopt : c;
        if (long_index >= 0 || read != static_cast<unsigned char>(*letter_))
            lost_ = true;
        next_ = takes_a_value(static_cast<unsigned char>(*letter_)) ? nullptr : letter_ + 1;
    }

    // Whether the complaint about what the last call read may be told: no
    // letter after the first '=' of its word, which the echo masks as a key
    // that a mistyped option may have been given ("-T-kye=<key>"), and
    // which the parser reads on letter by letter. Nothing once the place is
    // unknown: the call fails all the same.
    bool may_name() const
    {
        if (lost_)
            return false;
        const char *eq = letter_ != nullptr ? std::strchr(word_, '=') : nullptr;
        return eq == nullptr || letter_ <= eq;
    }

private:
    const char *word_ = nullptr;
    const char *letter_ = nullptr; // read by the last call; nullptr: a long option
    const char *next_ = nullptr;
    bool lost_ = false;
};

// A fatal configuration error: logged, then the call stops with status 1.
struct fatal_error {};

template <typename... Args>
[[noreturn]] void fatal(int level, const char *fmt, Args... args)
{
    if constexpr (sizeof...(Args) == 0)
        log_msg(level, "%s", fmt);
    else
        log_msg(level, fmt, args...);
    throw fatal_error{};
}

// Decimal option value in [min, max]; outside it, or when the argument is
// not wholly a number, the given message, filled with the argument (when it
// names one), the minimum and the maximum.
int ranged_value(const char *arg, const char *shown, int min, int max, const char *msg,
                 bool msg_names_arg = true)
{
    int status = 0;
    int v = strtol_wrapper(arg, min, max, 0, &status);
    if (status != 0 || !client_text::is_decimal(arg)) {
        if (msg_names_arg)
            fatal(LOG_VERBOSITY_ERROR, msg, shown, min, max);
        fatal(LOG_VERBOSITY_ERROR, msg, min, max);
    }
    return v;
}

// The option as the user gave it: "-p", or its long name.
std::string option_as_given(int c, int long_index)
{
    if (long_index >= 0)
        return std::string("--") + cmd_opts()[long_index].name;
    return std::string{'-', static_cast<char>(c)};
}

// A value that is no whole number is named as given: strtol would read
// "abc" as 0 and "5x" as 5, and a range message about those would be false.
void require_whole(const char *arg, const char *shown, int c, int long_index)
{
    if (!client_text::is_decimal(arg))
        fatal(LOG_VERBOSITY_ERROR, "[*] Invalid number for %s: '%s'",
              option_as_given(c, long_index).c_str(), shown);
}

// Ports: the exiting form of strtol_wrapper prints the library's error text
// (for a conversion error) and the range line on standard error. Printed
// here, then unwound instead of ending the process.
int port_value(const char *arg, const char *shown, int min, int c, int long_index)
{
    require_whole(arg, shown, c, long_index);
    int status = 0;
    int v = strtol_wrapper(arg, min, MAX_PORT, 0, &status);
    if (status == 0)
        return v;
    // A value beyond 32 bits is the conversion's own range error: that comes
    // first, as perror would print it.
    errno = 0;
    long long wide = std::strtoll(arg, nullptr, 10);
    if (errno == ERANGE || wide > INT_MAX || wide < INT_MIN)
        std::fprintf(stderr, "strtol: %s\n", std::strerror(ERANGE));
    std::fprintf(stderr, "[*] Value %d out of range [(%d)-(%d)]\n", v, min, MAX_PORT);
    throw fatal_error{};
}

void copy_arg(char *field, std::size_t size, const char *arg) { strlcpy(field, arg, size); }
#define COPY_ARG(field) copy_arg(opts->field, sizeof(opts->field), optarg)

void replace_owned(char **slot, const char *arg, const char *msg)
{
    std::free(*slot);
    *slot = client_text::dup_text(arg);
    if (*slot == nullptr)
        fatal(LOG_VERBOSITY_ERROR, msg);
}

// Releases what an earlier fill of the record owns and wipes its secrets,
// then clears it and sets the defaults.
void reset_options(client_options *opts)
{
    std::free(opts->resolve_url);
    std::free(opts->wget_bin);
    qel::secure_wipe(opts, sizeof(*opts));
    opts->spa_dst_port = DEFAULT_SPA_DST_PORT;
    opts->fw_timeout = -1;
    opts->input_fd = -1;
}

void first_pass(client_options *opts, int argc, char **argv, rc_save_mask &mask, bool &help)
{
    int c;
    int long_index = -1;
    int scanned_from = 1;
    letter_reader letters;
    while ((c = next_option(argc, argv, &long_index, &scanned_from)) != -1) {
        letters.follow(argc, argv, scanned_from, c, long_index);
        switch (c) {
        case '?':
        case ':':
            // The parser names a cluster letter by letter: never one of a key.
            if (letters.may_name())
                complain(argc, argv, scanned_from);
            break;
        case 'h': help = true; return;
        case 'E': COPY_ARG(args_save_file); break;
        case 'n': COPY_ARG(use_rc_stanza); break;
        case RC_FILE_PATH_OPT: COPY_ARG(rc_file); break;
        case 'v':
            opts->verbose++;
            mask |= option_saves(c);
            break;
        case NO_HOME_DIR_OPT: opts->no_home_dir = 1; break;
        case NO_RC_FILE_OPT: opts->no_rc_file = 1; break;
        case SAVE_RC_STANZA_OPT: opts->save_rc_stanza = 1; break;
        case STANZA_LIST_OPT: opts->stanza_list = 1; break;
        case NO_SAVE_ARGS_OPT: opts->no_save_args = 1; break;
        default: break; // the second pass handles (or refuses) the rest
        }
    }
}

// The GPG options: each switches GPG on. false for any other option.
bool gpg_option(client_options *opts, int c)
{
    switch (c) {
    case 'g': break;
    case GPG_RECIP_KEY_OPT: COPY_ARG(gpg_recipient); break;
    case GPG_SIGNER_KEY_OPT: COPY_ARG(gpg_signer); break;
    case GPG_HOME_DIR_OPT:
        COPY_ARG(gpg_home_dir);
        chop_char(opts->gpg_home_dir, '\\');
        break;
    case GPG_EXE_OPT: COPY_ARG(gpg_exe); break;
    case GPG_AGENT_OPT: opts->use_gpg_agent = 1; break;
    case GPG_ALLOW_NO_SIGNING_PW_OPT: opts->gpg_no_signing_pw = 1; break;
    default: return false;
    }
    opts->use_gpg = 1;
    return true;
}

// The message of a Base64 key argument that is none never repeats it.
void require_base64(const char *arg, const char *msg)
{
    if (!is_base64(arg, static_cast<unsigned short>(std::strlen(arg))))
        fatal(LOG_VERBOSITY_ERROR, msg);
}

// The keys given on the command line. false for any other option.
bool key_option(client_options *opts, int c)
{
    switch (c) {
    case KEY_RIJNDAEL_OPT:
        COPY_ARG(key);
        opts->have_key = 1;
        return true;
    case KEY_RIJNDAEL_BASE64_OPT:
        require_base64(optarg, "Base64 encoded Rijndael argument does not look like "
                               "base64-encoded data.");
        COPY_ARG(key_base64);
        opts->have_base64_key = 1;
        return true;
    case KEY_HMAC_BASE64_OPT:
        require_base64(optarg, "Base64 encoded HMAC argument does not look like "
                               "base64-encoded data.");
        COPY_ARG(hmac_key_base64);
        opts->have_hmac_base64_key = 1;
        opts->use_hmac = 1;
        return true;
    case KEY_HMAC_OPT:
        COPY_ARG(hmac_key);
        opts->have_hmac_key = 1;
        opts->use_hmac = 1;
        return true;
    default: return false;
    }
}

// The key texts of the vector being read, as the echo masks them: a
// message that names an option's value shows one of them as the mask,
// whichever option the parser gave it to.
class key_texts {
public:
    key_texts(int argc, char **argv)
    {
        const std::vector<arg_secret> kinds = classify_args(argc, argv);
        for (int i = 1; i < argc; ++i) {
            const char *text = nullptr;
            switch (kinds[static_cast<std::size_t>(i)]) {
            case arg_secret::key_value: text = argv[i]; break;
            case arg_secret::key_inline: text = std::strchr(argv[i], '=') + 1; break;
            default: continue;
            }
            ranges_.push_back({text, text + std::strlen(text)});
        }
    }
    // arg, or the mask when arg is (a part of) a key text.
    const char *shown(const char *arg) const
    {
        for (const auto &[from, to] : ranges_) {
            if (arg >= from && arg <= to)
                return KEY_MASK;
        }
        return arg;
    }

private:
    std::vector<std::pair<const char *, const char *>> ranges_;
};

// The options whose argument is a name or a number, each refused with its
// own message. false for any other option.
bool checked_value_option(client_options *opts, int c, int long_index, const key_texts &keys)
{
    const char *shown = keys.shown(optarg);
    int n = 0;
    switch (c) {
    case 'm':
    case DIGEST_TYPE_OPT:
        if ((n = digest_strtoint(optarg)) < 0)
            fatal(LOG_VERBOSITY_ERROR,
                  "* Invalid digest type: %s, use "
                  "{md5,sha1,sha256,sha384,sha512,sha3_256,sha3_512}",
                  shown);
        opts->digest_type = static_cast<std::int16_t>(n);
        return true;
    case 'M':
    case ENCRYPTION_MODE_OPT:
        if ((n = enc_mode_strtoint(optarg)) < 0)
            fatal(LOG_VERBOSITY_ERROR,
                  "* Invalid encryption mode: %s, use "
                  "{CBC,CTR,legacy,Asymmetric}",
                  shown);
        opts->encryption_mode = n;
        return true;
    case HMAC_DIGEST_TYPE_OPT:
        if ((n = hmac_digest_strtoint(optarg)) < 0)
            fatal(LOG_VERBOSITY_ERROR,
                  "* Invalid hmac digest type: %s, use "
                  "{md5,sha1,sha256,sha384,sha512,sha3_256,sha3_512}",
                  shown);
        opts->hmac_type = n;
        opts->use_hmac = 1;
        return true;
    case 'P':
        if ((n = proto_strtoint(optarg)) < 0)
            fatal(LOG_VERBOSITY_ERROR, "Unrecognized protocol: %s", shown);
        opts->spa_proto = n;
        return true;
    case 'f':
        require_whole(optarg, shown, c, long_index);
        opts->fw_timeout = ranged_value(optarg, shown, 0, MAX_FW_TIMEOUT,
                                        "--fw-timeout must be within [%d-%d]", false);
        return true;
    case KEY_LEN_OPT:
        opts->key_len = ranged_value(optarg, shown, 1, MAX_GEN_KEY_LEN,
                                     "Invalid key length '%s', must be in [%d-%d]");
        return true;
    case HMAC_KEY_LEN_OPT:
        opts->hmac_key_len = ranged_value(optarg, shown, 1, MAX_GEN_KEY_LEN,
                                          "Invalid hmac key length '%s', must be in [%d-%d]");
        opts->use_hmac = 1;
        return true;
    case SPA_ICMP_TYPE_OPT:
        opts->spa_icmp_type = ranged_value(optarg, shown, 0, MAX_ICMP_TYPE,
                                           "Invalid icmp type '%s', must be in [%d-%d]");
        return true;
    case SPA_ICMP_CODE_OPT:
        opts->spa_icmp_code = ranged_value(optarg, shown, 0, MAX_ICMP_CODE,
                                           "Invalid icmp code '%s', must be in [%d-%d]");
        return true;
    case NAT_PORT_OPT: opts->nat_port = port_value(optarg, shown, 0, c, long_index); return true;
    case 'p':
        // A datagram to port 0 is sent and reaches nothing.
        opts->spa_dst_port =
            static_cast<std::uint32_t>(port_value(optarg, shown, 1, c, long_index));
        return true;
    case 'S':
        opts->spa_src_port =
            static_cast<std::uint32_t>(port_value(optarg, shown, 0, c, long_index));
        return true;
    case TIME_OFFSET_PLUS_OPT:
    case TIME_OFFSET_MINUS_OPT: {
        int *target =
            c == TIME_OFFSET_PLUS_OPT ? &opts->time_offset_plus : &opts->time_offset_minus;
        if (!parse_time_offset(optarg, target))
            fatal(LOG_VERBOSITY_WARNING, "Invalid time offset: '%s'", shown);
        return true;
    }
    default: return false;
    }
}

// Every option acted on here marks for a stanza save the variables its row
// of the option table names. allow_ip_cut: the last -a argument did not fit
// allow_ip_str, so the field holds only a part of it.
void second_pass(client_options *opts, int argc, char **argv, rc_save_mask &mask,
                 bool &allow_ip_cut, const key_texts &keys)
{
    int c;
    int long_index = -1;
    int scanned_from = 1;
    while ((c = next_option(argc, argv, &long_index, &scanned_from)) != -1) {
        switch (c) {
        // Acted on (and marked) in the first pass only.
        case 'n':
        case 'v':
        case NO_HOME_DIR_OPT:
        case NO_RC_FILE_OPT:
        case SAVE_RC_STANZA_OPT:
        case STANZA_LIST_OPT:
        case 'h': continue;
        case 'a':
            COPY_ARG(allow_ip_str);
            allow_ip_cut = std::strlen(optarg) >= sizeof(opts->allow_ip_str);
            break;
        case 'A': COPY_ARG(access_str); break;
        case 'b': opts->save_packet_append = 1; break;
        case 'B': COPY_ARG(save_packet_file); break;
        case FORCE_SAVE_RC_STANZA_OPT: opts->force_save_rc_stanza = 1; break;
        case NO_SAVE_ARGS_OPT: opts->no_save_args = 1; break;
        case 'C': COPY_ARG(server_command); break;
        case 'D':
            // Never cut: a shorter name is another host.
            if (std::strlen(optarg) >= sizeof(opts->spa_server_str))
                fatal(LOG_VERBOSITY_ERROR, "--destination value is longer than %i characters.",
                      static_cast<int>(sizeof(opts->spa_server_str)) - 1);
            COPY_ARG(spa_server_str);
            break;
        case 'E': COPY_ARG(args_save_file); break;
        case FD_SET_ALT_OPT:
            fatal(LOG_VERBOSITY_ERROR, "Read password from FD not supported on Windows");
        case FAULT_INJECTION_TAG_OPT:
            fatal(LOG_VERBOSITY_ERROR, "dozeri not compiled with fault injection support.");
        case 'G': COPY_ARG(get_key_file); break;
        case GET_HMAC_KEY_OPT:
            COPY_ARG(get_hmac_key_file);
            opts->use_hmac = 1;
            break;
        case 'H':
            opts->spa_proto = QEL_PROTO_HTTP;
            COPY_ARG(http_proxy);
            break;
        case 'k': opts->key_gen = 1; break;
        case 'K':
            opts->key_gen = 1;
            COPY_ARG(key_gen_file);
            break;
        case 'l': opts->run_last = 1; break;
        case 'N': COPY_ARG(nat_access_str); break;
        case NAT_LOCAL_OPT: opts->nat_local = 1; break;
        case NAT_RAND_PORT_OPT: opts->nat_rand_port = 1; break;
        case 'Q': COPY_ARG(spoof_ip_src_str); break;
        case RC_FILE_PATH_OPT: COPY_ARG(rc_file); break;
        case 'r': opts->rand_port = 1; break;
        case 'R': opts->resolve_ip_http_https = 1; break;
        case RESOLVE_HTTP_ONLY_OPT:
            opts->resolve_ip_http_https = 1;
            opts->resolve_http_only = 1;
            break;
        case RESOLVE_URL_OPT:
            replace_owned(&opts->resolve_url, optarg, "Memory allocation error for resolve URL.");
            break;
        case SERVER_RESOLVE_IPV4_OPT: opts->server_resolve_ipv4 = 1; break;
        case SHOW_LAST_ARGS_OPT: opts->show_last = 1; break;
        case 's':
            strlcpy(opts->allow_ip_str, "0.0.0.0", sizeof(opts->allow_ip_str));
            allow_ip_cut = false;
            break;
        case FD_SET_STDIN_OPT: opts->input_fd = 0; break;
        case 'T': opts->test = 1; break;
        case 'u': COPY_ARG(http_user_agent); break;
        case USE_HMAC_OPT: opts->use_hmac = 1; break;
        case USE_WGET_USER_AGENT_OPT: opts->use_wget_user_agent = 1; break;
        case 'U': COPY_ARG(spoof_user); break;
        case 'V': opts->version = 1; break;
        case 'w':
            replace_owned(&opts->wget_bin, optarg,
                          "Memory allocation error for wget command path.");
            break;
        default:
            if (gpg_option(opts, c) || key_option(opts, c) ||
                checked_value_option(opts, c, long_index, keys))
                break;
            // An option not in the table, or a missing argument: the first
            // pass has named it.
            usage();
            throw fatal_error{};
        }
        mask |= option_saves(c);
    }
}

void check_options(client_options *opts, bool allow_ip_cut)
{
    if (opts->use_rc_stanza[0] != '\0' && !opts->got_named_stanza && !opts->save_rc_stanza)
        fatal(LOG_VERBOSITY_ERROR, "Named configuration stanza: [%s] was not found.",
              opts->use_rc_stanza);

    if (opts->use_rc_stanza[0] == '\0' && opts->save_rc_stanza) {
        if (opts->spa_server_str[0] == '\0')
            fatal(LOG_VERBOSITY_ERROR, "Must use --destination unless --test mode is used");
        strlcpy(opts->use_rc_stanza, opts->spa_server_str, sizeof(opts->use_rc_stanza));
    }

    if (!opts->test && !opts->key_gen && !opts->version && !opts->show_last && !opts->run_last) {
        if (opts->spa_server_str[0] == '\0')
            fatal(LOG_VERBOSITY_ERROR, "Must use --destination unless --test mode is used");
        if (opts->resolve_url != nullptr) {
            opts->resolve_ip_http_https = 1;
        } else if (!opts->resolve_ip_http_https) {
            if (opts->allow_ip_str[0] == '\0')
                fatal(LOG_VERBOSITY_ERROR,
                      "Must use one of [-s|-R|-a] to specify IP for SPA access.");
            if (opts->verbose && std::strncmp(opts->allow_ip_str, "0.0.0.0", 7) == 0)
                log_msg(LOG_VERBOSITY_WARNING,
                        "[-] WARNING: Should use -a or -R to harden SPA against "
                        "potential MITM attacks");
        }
    }

    if (opts->allow_ip_str[0] != '\0' &&
        client_text::ncasecmp(opts->allow_ip_str, "resolve", 7) != 0) {
        opts->resolve_ip_http_https = 0;
        // A cut argument is refused whole: its first 15 characters may form
        // an address other than the one given.
        if (allow_ip_cut || !client_text::is_dotted_quad(opts->allow_ip_str))
            fatal(LOG_VERBOSITY_ERROR, "Invalid allow IP specified for SPA access");
    }

    if (opts->spoof_ip_src_str[0] != '\0') {
        if (!is_valid_ipv4_addr(opts->spoof_ip_src_str,
                                static_cast<int>(std::strlen(opts->spoof_ip_src_str))))
            fatal(LOG_VERBOSITY_ERROR, "Invalid spoof IP");
        if (opts->spa_proto != QEL_PROTO_UDP_RAW && opts->spa_proto != QEL_PROTO_TCP_RAW &&
            opts->spa_proto != QEL_PROTO_ICMP)
            fatal(LOG_VERBOSITY_ERROR, "Must set -P <udpraw|tcpraw|icmp> with a spoofed source IP");
    }

    if ((opts->resolve_ip_http_https || opts->spa_proto == QEL_PROTO_HTTP) &&
        opts->http_user_agent[0] == '\0')
        std::snprintf(opts->http_user_agent, sizeof(opts->http_user_agent), "%s%s",
                      DOZERI_USER_AGENT_PREFIX, DOZERI_VERSION);

    if (opts->http_proxy[0] != '\0' && opts->spa_proto != QEL_PROTO_HTTP)
        fatal(LOG_VERBOSITY_ERROR, "Cannot set --http-proxy with a non-HTTP protocol.");

    if (opts->use_gpg) {
        if (opts->gpg_recipient[0] == '\0')
            fatal(LOG_VERBOSITY_ERROR, "Must specify --gpg-recipient-key when GPG is used.");
    } else if (opts->encryption_mode == QEL_ENC_MODE_ASYMMETRIC) {
        fatal(LOG_VERBOSITY_ERROR, "Must specify GPG recipient/signing keys when Asymmetric "
                                   "encryption mode is used.");
    }

    if (opts->encryption_mode == QEL_ENC_MODE_CBC_LEGACY_IV && opts->use_hmac)
        fatal(LOG_VERBOSITY_ERROR, "Legacy encryption mode is incompatible with HMAC usage.");

    if ((opts->use_hmac || opts->key_gen) && opts->hmac_type == QEL_HMAC_UNKNOWN)
        opts->hmac_type = QEL_HMAC_SHA256;
}

void log_keys(const client_options *opts)
{
    log_msg(LOG_VERBOSITY_NORMAL, "KEY_BASE64: %s\nHMAC_KEY_BASE64: %s", opts->key_base64,
            opts->hmac_key_base64);
}

config_status generate_keys(client_options *opts, rc_save_mask &mask)
{
    qel::secure_wipe(opts->key_base64, sizeof(opts->key_base64));
    qel::secure_wipe(opts->hmac_key_base64, sizeof(opts->hmac_key_base64));
    int res = qel_key_gen(opts->key_base64, opts->key_len, opts->hmac_key_base64,
                          opts->hmac_key_len, opts->hmac_type);
    if (res != QEL_SUCCESS)
        fatal(LOG_VERBOSITY_ERROR, "%s: qel_key_gen: Error %i - %s", DOZERI_PROG_NAME, res,
              qel_errstr(res));

    bool saved = false;
    if (opts->save_rc_stanza) {
        mask |= rc_mask_bit(QEL_KEY_BASE64) | rc_mask_bit(QEL_HMAC_KEY_BASE64);
        // A declined overwrite of a key leaves the rc file as it was (the
        // save writes both new keys or neither).
        saved = update_rc(opts, &mask) != 0;
    }

    if (opts->key_gen_file[0] != '\0') {
        const int err =
            write_key_gen_file(opts->key_gen_file, opts->key_base64, opts->hmac_key_base64);
        if (err != 0)
            fatal(LOG_VERBOSITY_ERROR, "Unable to create key gen file: %s: %s", opts->key_gen_file,
                  write_error_text(err));
        log_msg(LOG_VERBOSITY_NORMAL, "[+] Wrote Rijndael and HMAC keys to: %s",
                opts->key_gen_file);
        return CONFIG_STOP_SUCCESS;
    }
    if (opts->save_rc_stanza) {
        if (!saved) {
            // The keys exist nowhere else: hand them out and fail the call.
            log_msg(LOG_VERBOSITY_ERROR, "[*] The generated keys were not written to the rc file.");
            log_keys(opts);
            return CONFIG_STOP_FAILURE;
        }
        char rc_path[MAX_PATH_LEN];
        set_rc_file(rc_path, opts);
        log_msg(LOG_VERBOSITY_NORMAL, "[+] Wrote Rijndael and HMAC keys to rc file: %s", rc_path);
        return CONFIG_STOP_SUCCESS;
    }
    log_keys(opts);
    return CONFIG_STOP_SUCCESS;
}

config_status config_init_steps(client_options *opts, int argc, char **argv, rc_save_mask &mask)
{
    // A key's spelling that the parser would take for anything else is
    // refused before either pass: as a value, a cluster of letters or a word
    // left over, the key would reach a message, a file or a file name. A
    // replayed line comes through here as well.
    if (const int misread = misread_key_word(argc, argv); misread > 0)
        fatal(LOG_VERBOSITY_ERROR,
              "[*] Refusing %s: it spells a key option but would not be read as one.",
              masked_word(argv[misread]).c_str());
    // Before the parser reorders the vector: a key's place is told by its
    // neighbours.
    const key_texts keys(argc, argv);
    bool help = false;
    // The parser moves the words it leaves over behind the options: over
    // the vector itself, a stray word would then stand after a last option
    // that lacked its value, and the second pass would take it as that value
    // (a file named after it, a user). The first pass, and its complaint,
    // get a copy; the second sees the words as typed.
    std::vector<char *> first_words(argv, argv + argc);
    first_words.push_back(nullptr);
    reset_parser();
    first_pass(opts, argc, first_words.data(), mask, help);
    if (help) {
        usage();
        return CONFIG_STOP_SUCCESS;
    }

    log_set_verbosity(LOG_VERBOSITY_NORMAL + opts->verbose);

    if (opts->no_rc_file) {
        if (opts->save_rc_stanza)
            fatal(LOG_VERBOSITY_ERROR, "Cannot save an rc stanza in --no-rc-file mode.");
        if (opts->use_rc_stanza[0] != '\0')
            fatal(LOG_VERBOSITY_ERROR, "Cannot set stanza name in --no-rc-file mode.");
        if (opts->stanza_list)
            fatal(LOG_VERBOSITY_ERROR, "Cannot list stanzas in --no-rc-file mode.");
    } else if (opts->stanza_list) {
        return list_rc_stanzas(opts) == 0 ? CONFIG_STOP_SUCCESS : CONFIG_STOP_FAILURE;
    } else {
        if (process_rc_section(DEFAULT_STANZA, opts) != 0)
            throw fatal_error{};
        if (opts->got_named_stanza && !opts->save_rc_stanza &&
            process_rc_section(opts->use_rc_stanza, opts) != 0)
            throw fatal_error{};
    }

    reset_parser();
    bool allow_ip_cut = false;
    second_pass(opts, argc, argv, mask, allow_ip_cut, keys);

    check_options(opts, allow_ip_cut);

    if (opts->key_gen)
        return generate_keys(opts, mask);

    if (opts->save_rc_stanza)
        update_rc(opts, &mask);
    return CONFIG_CONTINUE;
}

} // namespace

config_status config_init(client_options *opts, int argc, char **argv)
{
    reset_options(opts);
    rc_save_mask mask = 0;
    config_status status;
    try {
        status = config_init_steps(opts, argc, argv, mask);
    } catch (const fatal_error &) {
        status = CONFIG_STOP_FAILURE;
    } catch (...) {
        // Only allocations can throw here (the usage text).
        log_msg(LOG_VERBOSITY_ERROR, "[*] Out of memory while reading the options.");
        status = CONFIG_STOP_FAILURE;
    }
    // Leave the parser clean for whatever parses next in this process.
    reset_parser();
    return status;
}
