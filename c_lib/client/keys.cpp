// Key sources, key files, the echo-less prompt and the random port.
#include "keys.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "log_msg.h"
#include "platform.h"
#include "qel_util.h"
#include "trusted_file.h"

namespace {

// The prompt's buffer is process-wide (one prompt at a time): at most 127
// typed characters and a NUL.
constexpr std::size_t PROMPT_BUF_SIZE = 128;
std::array<char, PROMPT_BUF_SIZE> prompt_buf{};

// Base64 keys decode into a work area big enough for any value the options
// can hold (180 characters give at most 135 bytes), so the length check sees
// the true length before anything reaches a 129-byte key buffer.
constexpr std::size_t B64_WORK_SIZE = (MAX_B64_KEY_LEN * 3) / 4 + 8;

constexpr int KEY_FILE_LINE_SIZE = MAX_LINE_LEN;

void wipe_logged(void *buf, int len)
{
    if (zero_buf(buf, len) != QEL_SUCCESS)
        log_msg(LOG_VERBOSITY_ERROR, "[*] Could not zero out sensitive data buffer.");
}

// Copies text (at most MAX_KEY_LEN characters) into a key buffer.
int copy_text_key(char *key, const char *text)
{
    std::size_t n = strnlen(text, MAX_KEY_LEN);
    std::memcpy(key, text, n);
    key[n] = '\0';
    return static_cast<int>(n);
}

// Decodes a Base64 key. Returns the decoded length (-1 for text that is not
// Base64); copies it into key only when it fits in [min_len, MAX_KEY_LEN].
int decode_b64_key(const char *b64, char *key, int min_len)
{
    std::array<unsigned char, B64_WORK_SIZE> work{};
    int n = -1;
    // key_base64 fields hold at most MAX_B64_KEY_LEN characters, but the
    // decoder trusts its input's length: refuse anything longer outright.
    if (strnlen(b64, MAX_B64_KEY_LEN + 1) <= MAX_B64_KEY_LEN)
        n = qel_base64_decode(b64, work.data());
    if (n >= min_len && n <= MAX_KEY_LEN) {
        std::memcpy(key, work.data(), static_cast<std::size_t>(n));
        key[n] = '\0';
    }
    wipe_logged(work.data(), static_cast<int>(work.size()));
    return n;
}

// Outcome of reading a key file: the key of the last key line for the
// server, or its true length when it does not fit. refused: someone else
// controls the file, it is no regular file, or it is larger than any reader
// takes (already logged).
enum class key_file_result { ok, unreadable, refused, no_key, too_long };

key_file_result read_key_file(char *key, int *key_len, int *found_len, const char *path,
                              const client_options *opts)
{
    std::memset(key, 0, KNOCK_KEY_BUF_SIZE);
    *found_len = 0;
    // Binary on every build: a CR before the newline is the file's, not the
    // key's, whichever system wrote it.
    trusted_input input;
    switch (input.open(path)) {
    case trusted_input::opened: break;
    case trusted_input::open_failed: return key_file_result::unreadable;
    case trusted_input::refused: return key_file_result::refused;
    }
    std::array<char, KEY_FILE_LINE_SIZE> line{};
    std::array<char, KEY_FILE_LINE_SIZE> found{};
    const char *server = opts->spa_server_str;
    const std::size_t server_len = std::strlen(server);

    // A DOS end-of-file mark after the last key is no byte of that key.
    while (input.read_line(line.data(), line.size())) {
        const char *p = line.data();
        while (*p == ' ' || *p == '\t' || *p == '=')
            ++p;
        if (*p == '#' || *p == ';' || *p == '\n' || *p == '\r' || *p == '\0')
            continue;
        if (std::strncmp(p, server, server_len) != 0 || p[server_len] != ':')
            continue;
        p += server_len + 1;
        while (*p == ' ' || *p == '\t' || *p == '=')
            ++p;
        std::size_t n = std::strcspn(p, "\n");
        // A CR LF ending loses its CR; any other trailing blank is the key's.
        if (p[n] == '\n' && n > 0 && p[n - 1] == '\r')
            --n;
        // The last key line wins; an empty one clears what was found.
        std::memset(found.data(), 0, found.size());
        std::memcpy(found.data(), p, n);
        *found_len = static_cast<int>(n);
    }
    input.close();
    wipe_logged(line.data(), KEY_FILE_LINE_SIZE);

    key_file_result rv = key_file_result::ok;
    if (input.too_large()) {
        // Refused as the open refuses a file of that size (logged).
        rv = key_file_result::refused;
        *found_len = 0;
    } else if (*found_len == 0) {
        rv = key_file_result::no_key;
    } else if (*found_len > MAX_KEY_LEN) {
        rv = key_file_result::too_long;
    } else {
        std::memcpy(key, found.data(), static_cast<std::size_t>(*found_len));
        *key_len = *found_len;
    }
    wipe_logged(found.data(), KEY_FILE_LINE_SIZE);
    return rv;
}

// get_key_file with the length message chosen by the caller; true on success.
bool key_from_file(char *key, int *key_len, const char *path, const client_options *opts, bool hmac)
{
    int found = 0;
    switch (read_key_file(key, key_len, &found, path, opts)) {
    case key_file_result::ok: return true;
    case key_file_result::unreadable:
        log_msg(LOG_VERBOSITY_ERROR, "Could not open config file: %s", path);
        return false;
    case key_file_result::refused: return false;
    case key_file_result::no_key:
        log_msg(LOG_VERBOSITY_ERROR, "Could not get key for IP: %s from: %s", opts->spa_server_str,
                path);
        return false;
    case key_file_result::too_long:
        if (hmac)
            log_msg(LOG_VERBOSITY_ERROR, "[*] Invalid HMAC key length: '%d', must be in [0,%d]",
                    found, MAX_KEY_LEN);
        else
            log_msg(LOG_VERBOSITY_ERROR, "[*] Invalid key length: '%d', must be in [1,%d]", found,
                    MAX_KEY_LEN);
        return false;
    }
    return false;
}

// Prompts and copies the typed text (at most MAX_KEY_LEN characters).
bool key_from_prompt(const char *prompt, char *key, int *key_len, int input_fd)
{
    const char *typed = getpasswd(prompt, input_fd);
    if (typed == nullptr) {
        log_msg(LOG_VERBOSITY_ERROR, "[*] getpasswd() key error.");
        return false;
    }
    *key_len = copy_text_key(key, typed);
    getpasswd_wipe();
    return true;
}

bool get_encryption_key(client_options *opts, char *key, int *key_len)
{
    if (opts->have_key) {
        *key_len = copy_text_key(key, opts->key);
        return true;
    }
    if (opts->have_base64_key) {
        int n = decode_b64_key(opts->key_base64, key, 1);
        if (n < 1 || n > MAX_KEY_LEN) {
            log_msg(LOG_VERBOSITY_ERROR, "[*] Invalid key length: '%d', must be in [1,%d]", n,
                    MAX_KEY_LEN);
            return false;
        }
        *key_len = n;
        return true;
    }
    if (opts->get_key_file[0] != '\0')
        return key_from_file(key, key_len, opts->get_key_file, opts, false);
    if (opts->use_gpg)
        return true; // the GPG settings have already ended the knock
    return key_from_prompt("Enter encryption key: ", key, key_len, opts->input_fd);
}

// Returns false on failure; *have_hmac tells whether an HMAC key applies.
bool get_hmac_key(client_options *opts, char *hmac_key, int *hmac_key_len, bool *have_hmac)
{
    *have_hmac = true;
    if (opts->have_hmac_key) {
        *hmac_key_len = copy_text_key(hmac_key, opts->hmac_key);
        return true;
    }
    if (opts->have_hmac_base64_key) {
        int n = decode_b64_key(opts->hmac_key_base64, hmac_key, 0);
        if (n < 0 || n > MAX_KEY_LEN) {
            log_msg(LOG_VERBOSITY_ERROR, "[*] Invalid decoded key length: '%d', must be in [0,%d]",
                    n, MAX_KEY_LEN);
            return false;
        }
        *hmac_key_len = n;
        return true;
    }
    if (!opts->use_hmac) {
        *have_hmac = false;
        return true;
    }
    if (opts->get_hmac_key_file[0] != '\0')
        return key_from_file(hmac_key, hmac_key_len, opts->get_hmac_key_file, opts, true);
    return key_from_prompt("Enter HMAC key: ", hmac_key, hmac_key_len, opts->input_fd);
}

} // namespace

void report_qel_error(const char *label, int status, qel_ctx_t ctx)
{
    log_msg(LOG_VERBOSITY_ERROR, "%s: %s: Error %i - %s", DOZERI_PROG_NAME, label, status,
            qel_errstr(status));
    if (status >= QEL_ERROR_GPG_FIRST && status <= QEL_ERROR_GPG_LAST)
        log_msg(LOG_VERBOSITY_ERROR, "GPG ERR: %s", qel_gpg_errstr(ctx));
}

int get_keys(qel_ctx_t ctx, client_options *opts, char *key, int *key_len, char *hmac_key,
             int *hmac_key_len)
{
    std::memset(key, 0, KNOCK_KEY_BUF_SIZE);
    std::memset(hmac_key, 0, KNOCK_KEY_BUF_SIZE);
    *key_len = 0;
    *hmac_key_len = 0;

    if (!get_encryption_key(opts, key, key_len))
        return 0;

    bool have_hmac = false;
    if (!get_hmac_key(opts, hmac_key, hmac_key_len, &have_hmac))
        return 0;
    if (!have_hmac)
        return 1;

    if (*key_len == *hmac_key_len && constant_runtime_cmp(key, hmac_key, *key_len) == 0) {
        log_msg(LOG_VERBOSITY_ERROR, "[*] The encryption passphrase and HMAC key should not be "
                                     "identical, no SPA packet sent. Exiting.");
        return 0;
    }
    int res = qel_set_spa_hmac_type(ctx, static_cast<short>(opts->hmac_type));
    if (res != QEL_SUCCESS) {
        report_qel_error("qel_set_spa_hmac_type", res, ctx);
        return 0;
    }
    return 1;
}

int legacy_key_len(const client_options *opts, int key_len)
{
    constexpr int LEGACY_KEY_LEN = 16;
    if (opts->encryption_mode != QEL_ENC_MODE_CBC_LEGACY_IV || key_len <= LEGACY_KEY_LEN)
        return key_len;
    log_msg(LOG_VERBOSITY_ERROR, "WARNING: Encryption key in '-M legacy' mode must be <= 16 bytes");
    log_msg(LOG_VERBOSITY_ERROR, "long - truncating before sending SPA packet. Upgrading remote");
    log_msg(LOG_VERBOSITY_ERROR, "zuzivar is recommended.");
    return LEGACY_KEY_LEN;
}

int write_key_gen_file(const char *path, const char *key_base64, const char *hmac_key_base64)
{
    plat::write_place place;
    if (const int refused = place_to_write(path, write_rule::replace, place); refused != 0)
        return refused;
    // Replaced only once the new file is whole on the disk: a write that
    // stops leaves the old keys as they were.
    private_output out;
    if (!out.open(place))
        return errno != 0 ? errno : EIO;
    std::fprintf(out.stream(), "KEY_BASE64: %s\nHMAC_KEY_BASE64: %s\n", key_base64,
                 hmac_key_base64);
    if (!out.commit())
        return errno != 0 ? errno : EIO;
    return 0;
}

int get_key_file(char *key, int *key_len, const char *key_file, qel_ctx_t ctx,
                 const client_options *opts)
{
    (void)ctx;
    return key_from_file(key, key_len, key_file, opts, false) ? 1 : 0;
}

char *getpasswd(const char *prompt, int input_fd)
{
    (void)input_fd;
    int err = 0;
    if (!plat::stdin_open(&err)) {
        log_msg(LOG_VERBOSITY_ERROR,
                "getpasswd() - Unable to create a stream from the file descriptor : %s",
                std::strerror(err));
        return nullptr;
    }
    int n = plat::read_console_noecho(prompt, prompt_buf.data(), prompt_buf.size());
    if (n < 0) {
        getpasswd_wipe();
        return nullptr;
    }
    return prompt_buf.data();
}

void getpasswd_wipe() { wipe_logged(prompt_buf.data(), static_cast<int>(prompt_buf.size())); }

int get_rand_port(qel_ctx_t ctx)
{
    const char *rand_val = nullptr;
    int res = qel_get_rand_value(ctx, &rand_val);
    if (res != QEL_SUCCESS) {
        report_qel_error("get_rand_port(), qel_get_rand_value", res, ctx);
        return -1;
    }
    std::array<char, 6> first5{};
    strlcpy(first5.data(), rand_val, first5.size());
    int status = 0;
    int n = strtol_wrapper(first5.data(), 0, -1, 0, &status);
    if (status != QEL_SUCCESS) {
        log_msg(LOG_VERBOSITY_ERROR,
                "[*] get_rand_port(), could not convert rand_val str '%s', to integer", rand_val);
        return -1;
    }
    constexpr int MIN_PORT = 10000;
    constexpr int PORT_SPAN = 55535; // ports 10000..65534
    int port = MIN_PORT + n % PORT_SPAN;

    // The value that produced the port must not be the one the message carries.
    res = qel_set_rand_value(ctx, nullptr);
    if (res != QEL_SUCCESS) {
        report_qel_error("get_rand_port(), qel_set_rand_value", res, ctx);
        return -1;
    }
    return port;
}
