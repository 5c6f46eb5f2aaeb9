// The knock sequence: one complete knock per call of dozeri_command.
#include "dozeri.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arg_secrets.h"
#include "client_config.h"
#include "client_options.h"
#include "http_resolve.h"
#include "keys.h"
#include "knock_sequence.h"
#include "log_msg.h"
#include "qel.h"
#include "qel_util.h"
#include "saved_args.h"
#include "spa_comm.h"
#include "trusted_file.h"

namespace {

constexpr int SPA_MSG_BUF_SIZE = 1024;
constexpr int NAT_ACCESS_BUF_SIZE = 1024;

// Joins the parts into buf, cut at its size like every fixed text field.
template <std::size_t N>
void join_into(std::array<char, N> &buf, std::initializer_list<const char *> parts)
{
    buf[0] = '\0';
    for (const char *p : parts)
        strlcat(buf.data(), p, N);
}

void wipe_logged(void *buf, int len)
{
    if (zero_buf(buf, len) != QEL_SUCCESS)
        log_msg(LOG_VERBOSITY_ERROR, "[*] Could not zero out sensitive data buffer.");
}

// ---- one call ---------------------------------------------------------------

// Everything one call owns; the destructor is the single clean-up that runs
// on every path out of the sequence.
class knock_call {
public:
    explicit knock_call(bool hide_argv_keys)
        : opts_(std::make_unique<client_options>()), hide_argv_keys_(hide_argv_keys)
    {}
    knock_call(const knock_call &) = delete;
    knock_call &operator=(const knock_call &) = delete;
    ~knock_call() { clean_up(); }

    int run(int argc, char **argv);

private:
    // Step results: keep going, or end the call with a status.
    static constexpr int GO_ON = -1;

    int read_options(int argc, char **argv);
    int handle_saved_args(int argc, char **argv);
    int build_message();
    int set_nat_access(const char *spa_msg);
    int set_encryption();
    int finalise_and_send();
    int test_decode();
    void dump(qel_ctx_t ctx, const char *heading);
    bool lib_ok(const char *label, int res, qel_ctx_t ctx)
    {
        if (res == QEL_SUCCESS)
            return true;
        report_qel_error(label, res, ctx);
        return false;
    }
    // The client's own NAT checks report under the library call's label.
    int nat_fail()
    {
        report_qel_error("qel_set_nat_access_str", QEL_ERROR_INVALID_DATA, ctx_);
        return 1;
    }
    void clean_up();

    std::unique_ptr<client_options> opts_;
    qel_ctx_t ctx_ = nullptr;
    std::array<char, KNOCK_KEY_BUF_SIZE> key_{};
    std::array<char, KNOCK_KEY_BUF_SIZE> hmac_key_{};
    int key_len_ = 0;
    int hmac_key_len_ = 0;
    int final_key_len_ = 0; // the length passed on (legacy mode cuts it)
    bool hide_argv_keys_; // overwrite key words in the caller's argv
    bool cleaned_ = false;
};

// Parses the caller's command line into opts_. CONFIG_CONTINUE means a knock should follow.
// CONFIG_STOP_SUCCESS ends the call with 0 (a request such as help). Any other status ends it with
// 1.
int knock_call::read_options(int argc, char **argv)
{
    // The parser may reorder the vector it is given: hand it a copy, so the
    // caller's vector and the saved line keep the order they were typed in.
    std::vector<char *> args(argv, argv + argc);
    // The copy gets a null entry after its argc elements, as argument vectors usually have,
    // because the caller's vector need not carry one.
    args.push_back(nullptr);
    // Lives until this function returns, so past config_init's reading of the copy. hide is given
    // both the caller's vector and the copy the parser reads.
    argv_key_copies key_words;
    if (hide_argv_keys_)
        key_words.hide(argc, argv, args.data());
    config_status st = config_init(opts_.get(), argc, args.data());
    if (st == CONFIG_CONTINUE)
        return GO_ON;
    return st == CONFIG_STOP_SUCCESS ? 0 : 1;
}

// Handles the saved-line options in turn. run_last replays the saved line through config_init.
// show_last only prints it. Otherwise the typed line is saved unless no_save_args is set. An empty
// path from args_save_path ends the call with 1.
int knock_call::handle_saved_args(int argc, char **argv)
{
    const std::string path = args_save_path(opts_.get());
    if (path.empty())
        return 1;

    if (opts_->run_last) {
        std::array<char, ARGS_LINE_BUF_SIZE> line{};
        // A negative result is a read failure, zero means nothing was read, and a positive result
        // leaves the text in line.
        int got = read_args_line(path, line);
        if (got < 0)
            return 1;
        // When nothing was read, words stays as constructed and config_init below still runs on
        // it.
        replay_words words;
        if (got > 0) {
            if (opts_->verbose)
                log_msg(LOG_VERBOSITY_NORMAL, "Executing: %s",
                        shown_args_line(line.data()).c_str());
            if (!strtoargv(line.data(), words.argv.data(), &words.argc))
                return 1;
        }
        // The replayed line is parsed into the same options object as the typed one, so its values
        // are set on top of the typed line's.
        config_status st = config_init(opts_.get(), words.argc, words.argv.data());
        if (st != CONFIG_CONTINUE)
            return st == CONFIG_STOP_SUCCESS ? 0 : 1;
        // show_last, still set after the replay is parsed, ends the call with 0 and no knock; the
        // replayed line was printed only in verbose mode.
        if (opts_->show_last)
            return 0;
        return GO_ON;
    }
    if (opts_->show_last) {
        std::array<char, ARGS_LINE_BUF_SIZE> line{};
        int got = read_args_line(path, line);
        if (got < 0)
            return 1;
        if (got == 0) {
            log_msg(LOG_VERBOSITY_NORMAL, "Could not read line from file: %s", path.c_str());
            return 1;
        }
        log_msg(LOG_VERBOSITY_NORMAL, "Last dozeri client command line: %s",
                shown_args_line(line.data()).c_str());
        return 0;
    }
    // Only a typed line reaches here, since the run_last branch has returned, so a replay never
    // overwrites the saved line. A failed save ends the call with 1 before any knock.
    if (!opts_->no_save_args && !save_args(path, argc, argv))
        return 1;
    return GO_ON;
}

int knock_call::set_nat_access(const char *spa_msg)
{
    client_options &o = *opts_;
    const char *slash = std::strchr(o.access_str, '/');
    if (slash == nullptr) {
        log_msg(LOG_VERBOSITY_ERROR, "[*] Expecting <proto>/<port> for -A arg.");
        return nat_fail();
    }
    int access_port = 0;
    // Reads at most five digits after the first '/' and stops at the first non-digit. So
    // "tcp/22,udp/53" gives 22, and "tcp/" gives 0, which the range test rejects.
    for (int i = 1; i <= 5 && std::isdigit(static_cast<unsigned char>(slash[i])); ++i)
        access_port = access_port * 10 + (slash[i] - '0');
    if (access_port < 1 || access_port > MAX_PORT) {
        log_msg(LOG_VERBOSITY_ERROR, "[*] Invalid port value '%d' for -A arg.", access_port);
        return nat_fail();
    }

    std::array<char, NAT_ACCESS_BUF_SIZE> nat{};
    if (o.nat_access_str[0] == '\0') {
        // nat_local: a service on the SPA server itself.
        join_into(nat, {o.spa_server_str, ",", std::to_string(access_port).c_str()});
    } else {
        std::array<char, MAX_LINE_LEN> dest{};
        strlcpy(dest.data(), o.nat_access_str, dest.size());
        // Only the first ':' becomes ','. This way "host:port" and "host,port" take the same path
        // below.
        if (char *colon = std::strchr(dest.data(), ':'))
            *colon = ',';
        int port = access_port;
        // Cutting at the comma leaves only the host in dest for the address and hostname checks.
        if (char *comma = std::strchr(dest.data(), ',')) {
            *comma = '\0';
            const char *port_str = comma + 1;
            const std::size_t n = std::strlen(port_str);
            // One to six digits pass this test; the range test then rejects e.g. "0" or any value
            // above MAX_PORT.
            bool ok = n >= 1 && n <= 6;
            for (std::size_t i = 0; ok && i < n; ++i)
                ok = std::isdigit(static_cast<unsigned char>(port_str[i])) != 0;
            port = ok ? std::atoi(port_str) : 0;
            if (!ok || port < 1 || port > MAX_PORT) {
                log_msg(LOG_VERBOSITY_ERROR, "[*] Invalid port value in -N arg.");
                return nat_fail();
            }
        }
        // The host, with its port already cut off, must be a dotted IPv4 address or a name
        // is_valid_hostname accepts.
        const int host_len = static_cast<int>(std::strlen(dest.data()));
        if (!is_valid_ipv4_addr(dest.data(), host_len) &&
            !is_valid_hostname(dest.data(), host_len)) {
            log_msg(LOG_VERBOSITY_ERROR, "[*] Invalid NAT destination '%s' for -N arg.",
                    o.nat_access_str);
            return nat_fail();
        }
        join_into(nat, {dest.data(), ",", std::to_string(port).c_str()});
    }
    if (o.nat_rand_port)
        log_msg(LOG_VERBOSITY_NORMAL,
                "[+] Randomly assigned port '%d' on: '%s' will grant access to: '%s'", o.nat_port,
                spa_msg, nat.data());
    if (!lib_ok("qel_set_nat_access_str", qel_set_spa_nat_access(ctx_, nat.data()), ctx_))
        return 1;
    return GO_ON;
}

// Sets on ctx_ every part of the message except encryption: client timeout, type, timestamp
// offsets, the "allowed-ip,what" text, NAT access and a spoofed user. The type depends on
// timeout_set, and the text's port on nat_rand_port, so these run first.
int knock_call::build_message()
{
    client_options &o = *opts_;
    // A negative fw_timeout means none was given; zero counts as set.
    const bool timeout_set = o.fw_timeout >= 0;
    if (timeout_set &&
        !lib_ok("qel_set_spa_client_timeout", qel_set_spa_client_timeout(ctx_, o.fw_timeout), ctx_))
        return 1;

    // Precedence is command, local NAT, NAT, then plain access. A command message does not take a
    // timeout variant, though the timeout itself was already passed above.
    short type = QEL_ACCESS_MSG;
    if (o.server_command[0] != '\0')
        type = QEL_COMMAND_MSG;
    else if (o.nat_local)
        type = timeout_set ? QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG : QEL_LOCAL_NAT_ACCESS_MSG;
    else if (o.nat_access_str[0] != '\0')
        type = timeout_set ? QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG : QEL_NAT_ACCESS_MSG;
    else if (timeout_set)
        type = QEL_CLIENT_TIMEOUT_ACCESS_MSG;
    if (!lib_ok("qel_set_spa_message_type", qel_set_spa_message_type(ctx_, type), ctx_))
        return 1;

    // When both offsets are positive, both calls are made, and the minus offset is the one passed
    // last.
    if (o.time_offset_plus > 0 &&
        !lib_ok("qel_set_timestamp", qel_set_timestamp(ctx_, o.time_offset_plus), ctx_))
        return 1;
    if (o.time_offset_minus > 0 &&
        !lib_ok("qel_set_timestamp", qel_set_timestamp(ctx_, -o.time_offset_minus), ctx_))
        return 1;

    std::array<char, SPA_MSG_BUF_SIZE> msg{};
    if (o.server_command[0] != '\0') {
        join_into(msg, {o.allow_ip_str, ",", o.server_command});
    } else {
        // Resolution writes allow_ip_str in opts, so it must run before the text is joined. The
        // resolvers return 1 or -1, and -1 ends the call with 1.
        if (o.resolve_ip_http_https) {
            int r = o.resolve_http_only ? resolve_ip_http(&o) : resolve_ip_https(&o);
            if (r < 0)
                return 1;
        }
        if (o.access_str[0] == '\0') {
            join_into(msg, {o.allow_ip_str, ",none/0"});
        } else {
            // The drawn port is stored in nat_port, so both the text below and set_nat_access's
            // log line use it.
            if (o.nat_rand_port) {
                int port = get_rand_port(ctx_);
                if (port < 0)
                    return 1;
                o.nat_port = port;
            }
            if (o.nat_port > 0 && o.nat_port <= MAX_PORT) {
                const char *slash = std::strchr(o.access_str, '/');
                if (slash == nullptr) {
                    log_msg(LOG_VERBOSITY_ERROR, "[*] Expecting <proto>/<port> for -A arg.");
                    return 1;
                }
                if (std::strchr(slash + 1, '/') != nullptr) {
                    log_msg(LOG_VERBOSITY_ERROR,
                            "[*] NAT for multiple ports/protocols not yet supported.");
                    return 1;
                }
                const std::string proto(static_cast<const char *>(o.access_str), slash + 1);
                const std::string port = std::to_string(o.nat_port);
                join_into(msg, {o.allow_ip_str, ",", proto.c_str(), port.c_str()});
            } else {
                join_into(msg, {o.allow_ip_str, ",", o.access_str});
            }
        }
    }
    // rv carries the result past the library calls, so the message buffer is wiped on success and
    // failure alike before returning.
    int rv = GO_ON;
    if (!lib_ok("qel_set_spa_message", qel_set_spa_message(ctx_, msg.data()), ctx_))
        rv = 1;
    else if (o.nat_local || o.nat_access_str[0] != '\0')
        rv = set_nat_access(msg.data());
    // A command message may name secrets of the server's side.
    wipe_logged(msg.data(), static_cast<int>(msg.size()));
    if (rv != GO_ON)
        return rv;

    if (o.spoof_user[0] != '\0' &&
        !lib_ok("qel_set_username", qel_set_username(ctx_, o.spoof_user), ctx_))
        return 1;
    return GO_ON;
}

// With GPG it sets the type, the optional executable, home and signer, the recipient, and then
// asymmetric mode. Without GPG the mode is set only when encryption_mode is nonzero. A nonzero
// digest_type is set in both cases.
int knock_call::set_encryption()
{
    client_options &o = *opts_;
    if (o.use_gpg) {
        if (!lib_ok("qel_set_spa_encryption_type",
                    qel_set_spa_encryption_type(ctx_, QEL_ENCRYPTION_GPG), ctx_))
            return 1;
        if (o.gpg_exe[0] != '\0' &&
            !lib_ok("qel_set_gpg_exe", qel_set_gpg_exe(ctx_, o.gpg_exe), ctx_))
            return 1;
        if (o.gpg_home_dir[0] != '\0' &&
            !lib_ok("qel_set_gpg_home_dir", qel_set_gpg_home_dir(ctx_, o.gpg_home_dir), ctx_))
            return 1;
        // The recipient is passed even when its text is empty; the library's result decides.
        if (!lib_ok("qel_set_gpg_recipient", qel_set_gpg_recipient(ctx_, o.gpg_recipient), ctx_))
            return 1;
        if (o.gpg_signer[0] != '\0' &&
            !lib_ok("qel_set_gpg_signer", qel_set_gpg_signer(ctx_, o.gpg_signer), ctx_))
            return 1;
        if (!lib_ok("qel_set_spa_encryption_mode",
                    qel_set_spa_encryption_mode(ctx_, QEL_ENC_MODE_ASYMMETRIC), ctx_))
            return 1;
    } else if (o.encryption_mode != 0 &&
               !lib_ok("qel_set_spa_encryption_mode",
                       qel_set_spa_encryption_mode(ctx_, o.encryption_mode), ctx_)) {
        return 1;
    }
    if (o.digest_type != 0 &&
        !lib_ok("qel_set_spa_digest_type", qel_set_spa_digest_type(ctx_, o.digest_type), ctx_))
        return 1;
    return GO_ON;
}

// Logs the context's text dump under heading. A failed dump is only a warning and does not end the
// call.
void knock_call::dump(qel_ctx_t ctx, const char *heading)
{
    std::array<char, CTX_DUMP_BUF_SIZE> buf{};
    // The dump holds the plaintext (its encoded data).
    qel::wipe_guard buf_guard(buf.data(), buf.size());
    int res = dump_ctx_to_buffer(ctx, buf.data(), buf.size());
    if (res == QEL_SUCCESS)
        log_msg(LOG_VERBOSITY_NORMAL, "%s%s", heading, buf.data());
    else
        log_msg(LOG_VERBOSITY_WARNING, "Unable to dump QEL context: %s", qel_errstr(res));
}

// Gets the keys and has the library finalise the SPA data. It may then dump the data, save it to a
// file and draw random ports. Ports are drawn only after finalisation, and sending comes last.
int knock_call::finalise_and_send()
{
    client_options &o = *opts_;
    if (!get_keys(ctx_, &o, key_.data(), &key_len_, hmac_key_.data(), &hmac_key_len_))
        return 1;
    // The possibly shortened length is kept in final_key_len_, so test_decode decrypts with the
    // same length the data was built with.
    final_key_len_ = legacy_key_len(&o, key_len_);
    if (!lib_ok(
            "qel_spa_data_final",
            qel_spa_data_final(ctx_, key_.data(), final_key_len_, hmac_key_.data(), hmac_key_len_),
            ctx_))
        return 1;

    if (o.verbose || o.test)
        dump(ctx_, "");
    if (o.save_packet_file[0] != '\0')
        (void)write_spa_packet_data(ctx_, &o);

    if (o.rand_port) {
        int port = get_rand_port(ctx_);
        if (port < 0)
            return 1;
        o.spa_dst_port = static_cast<std::uint32_t>(port);
    }
    // For raw UDP, raw TCP and ICMP sending, an unset source port (0) is filled with a random one;
    // a port the user gave is kept.
    if ((o.spa_proto == QEL_PROTO_UDP_RAW || o.spa_proto == QEL_PROTO_TCP_RAW ||
         o.spa_proto == QEL_PROTO_ICMP) &&
        o.spa_src_port == 0) {
        int port = get_rand_port(ctx_);
        if (port < 0)
            return 1;
        o.spa_src_port = static_cast<std::uint32_t>(port);
    }

    int sent = send_spa_packet(ctx_, &o);
    if (sent < 0) {
        log_msg(LOG_VERBOSITY_ERROR, "send_spa_packet: packet not sent.");
        return 1;
    }
    log_msg(LOG_VERBOSITY_INFO, "send_spa_packet: bytes sent: %i", sent);
    return GO_ON;
}

// Runs only with the test option, after sending. It builds a second context from the finished data
// using the HMAC key and type, then decrypts it with the same key and length. In verbose mode it
// dumps the result, showing that the packet decodes.
int knock_call::test_decode()
{
    const client_options &o = *opts_;
    const char *spa_data = nullptr;
    if (!lib_ok("qel_get_spa_data", qel_get_spa_data(ctx_, &spa_data), ctx_))
        return 1;
    int mode = 0;
    if (!lib_ok("qel_get_spa_encryption_mode", qel_get_spa_encryption_mode(ctx_, &mode), ctx_))
        return 1;

    // The decoded copy lives only inside this step.
    struct ctx_holder {
        qel_ctx_t c = nullptr;
        // Destroys the copy on every return from this step. qel_destroy's status is not checked
        // here, unlike in clean_up.
        ~ctx_holder() { (void)qel_destroy(c); }
    } copy;
    if (!lib_ok("qel_new_with_data",
                qel_new_with_data(&copy.c, spa_data, nullptr, 0, mode, hmac_key_.data(),
                                  hmac_key_len_, static_cast<short>(o.hmac_type)),
                copy.c))
        return 1;
    if (!lib_ok("qel_set_spa_encryption_mode", qel_set_spa_encryption_mode(copy.c, mode), copy.c))
        return 1;
    if (!lib_ok("qel_decrypt_spa_data", qel_decrypt_spa_data(copy.c, key_.data(), final_key_len_),
                copy.c))
        return 1;
    if (o.verbose)
        dump(copy.c, "\nDump of the Decoded Data\n");
    return GO_ON;
}

// Steps run in order: options, saved line, context, then the version line or message, encryption,
// sending and the test decode. Any result other than GO_ON ends the call, and clean-up is left to
// the destructor.
int knock_call::run(int argc, char **argv)
{
    log_new();
    int rv = read_options(argc, argv);
    if (rv != GO_ON)
        return rv;
    rv = handle_saved_args(argc, argv);
    if (rv != GO_ON)
        return rv;

    if (!lib_ok("qel_new", qel_new(&ctx_), nullptr)) {
        // Kept null so clean_up does not destroy a context qel_new failed to create.
        ctx_ = nullptr;
        return 1;
    }
    // Handled only once the context exists, because the protocol version is read from it.
    if (opts_->version) {
        const char *version = nullptr;
        if (!lib_ok("qel_get_version", qel_get_version(ctx_, &version), ctx_))
            return 1;
        std::printf("dozeri client %s, QEL protocol version %s\n", DOZERI_VERSION, version);
        std::fflush(stdout);
        return 0;
    }
    if ((rv = build_message()) != GO_ON)
        return rv;
    if ((rv = set_encryption()) != GO_ON)
        return rv;
    if ((rv = finalise_and_send()) != GO_ON)
        return rv;
    // A decode failure here returns 1 even though the knock has already gone out.
    if (opts_->test && (rv = test_decode()) != GO_ON)
        return rv;
    return 0;
}

void knock_call::clean_up()
{
    if (cleaned_)
        return;
    cleaned_ = true;
    // Only a zero-out failure from qel_destroy is reported; other statuses pass silently.
    if (ctx_ != nullptr && qel_destroy(ctx_) == QEL_ERROR_ZERO_OUT_DATA)
        log_msg(LOG_VERBOSITY_ERROR, "[*] Could not zero out sensitive data buffer.");
    ctx_ = nullptr;
    free_configs(opts_.get());
    // The whole buffers, whatever length was passed on.
    wipe_logged(key_.data(), static_cast<int>(key_.size()));
    wipe_logged(hmac_key_.data(), static_cast<int>(hmac_key_.size()));
    key_len_ = 0;
    hmac_key_len_ = 0;
    final_key_len_ = 0;
}

// Everything a knock's callees left below this frame: spilled registers,
// block copies of the digests, the register save areas of the dynamic
// linker's lazy binding, which can hold key bytes that passed through
// vector registers. Overwritten once the knock is over, as deep as a knock
// reaches.
[[gnu::noinline]] void wipe_dead_stack()
{
    // Sixty-four KiB in this function's own frame, which lies where the knock's callees ran below
    // run_command's frame.
    constexpr std::size_t KNOCK_STACK_DEPTH = 64 * 1024;
    unsigned char area[KNOCK_STACK_DEPTH];
    qel::secure_clear(area, sizeof area);
}

} // namespace

// ---- shared pieces ------------------------------------------------------------

void free_configs(client_options *opts)
{
    // Shared with clean_up. The pointers are nulled after freeing, so a second call frees nothing
    // twice; the fixed fields are wiped in place.
    std::free(opts->resolve_url);
    opts->resolve_url = nullptr;
    std::free(opts->wget_bin);
    opts->wget_bin = nullptr;
    // A list of fields, not a walk of the rc variables: two variables fill
    // key and two key_base64, gpg_home_dir is neither a key nor protected,
    // and server_command is no variable at all.
    wipe_logged(opts->key, sizeof(opts->key));
    wipe_logged(opts->key_base64, sizeof(opts->key_base64));
    wipe_logged(opts->hmac_key, sizeof(opts->hmac_key));
    wipe_logged(opts->hmac_key_base64, sizeof(opts->hmac_key_base64));
    wipe_logged(opts->gpg_recipient, sizeof(opts->gpg_recipient));
    wipe_logged(opts->gpg_signer, sizeof(opts->gpg_signer));
    wipe_logged(opts->gpg_home_dir, sizeof(opts->gpg_home_dir));
    wipe_logged(opts->server_command, sizeof(opts->server_command));
}

// Returns 1 for up to 254 characters of letters, digits, '-' and '.', in labels of 1 to 63
// characters that neither start nor end with '-'. So "a-b.example." passes, while "a..b", "-a" and
// "a-.b" fail.
int is_valid_hostname(const char *text, int len)
{
    if (text == nullptr || len > 254 || len <= 0)
        return 0;
    // A null inside the first len bytes fails, so len must match the visible text.
    if (std::memchr(text, '\0', static_cast<std::size_t>(len)) != nullptr)
        return 0;
    int label_len = 0;
    for (int i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '.') {
            // An empty label or one ending with '-' ends here.
            if (label_len == 0 || text[i - 1] == '-')
                return 0;
            label_len = 0;
            continue;
        }
        if (std::isalnum(c)) {
            ++label_len;
        } else if (c == '-') {
            if (label_len == 0)
                return 0;
            ++label_len;
        } else {
            return 0;
        }
        if (label_len > 63)
            return 0;
    }
    // A trailing dot is allowed; a last label must not end with '-'.
    if (label_len > 0 && text[len - 1] == '-')
        return 0;
    return 1;
}

namespace {

int run_command(int argc, char **argv, bool hide_argv_keys)
{
    // The caller may be the desktop application's worker thread: nothing may
    // escape from here. Whatever the call owns is released while unwinding.
    int rv = 1;
    try {
        // Runs inside the try, so a std::bad_alloc from here or from knock_call's constructor is
        // caught as well.
        trusted_files_new_call();
        print_argv(argc, argv);
        std::fflush(stdout);
        knock_call call(hide_argv_keys);
        rv = call.run(argc, argv);
    } catch (const std::bad_alloc &) {
        log_msg(LOG_VERBOSITY_ERROR, "[*] Fatal, could not allocate memory.");
        rv = 1;
    }
    // Runs after call's destructor has already destroyed the context and wiped the keys, on the
    // bad_alloc path as well as the normal one.
    wipe_dead_stack();
    return rv;
}

} // namespace

int dozeri_command(int argc, char **argv) { return run_command(argc, argv, false); }

int dozeri_command_hiding_keys(int argc, char **argv) { return run_command(argc, argv, true); }
