// The knock client's levelled logger, the message-context dump and the name
// tables of the library's numeric settings.
#pragma once

#include <cstddef>
#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define LOG_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define LOG_PRINTF_LIKE(f, a)
#endif

enum log_level {
    LOG_VERBOSITY_ERROR = 0, // standard error
    LOG_VERBOSITY_WARNING = 1, // standard error
    LOG_VERBOSITY_NORMAL = 2, // standard output from here on
    LOG_VERBOSITY_INFO = 3,
    LOG_VERBOSITY_DEBUG = 4,
};

// Verbosity 2.
void log_new();
void log_set_verbosity(int verbosity);
int log_get_verbosity();
// printf-like; writes the text and one newline when level <= verbosity.
void log_msg(int level, const char *format, ...) LOG_PRINTF_LIKE(2, 3);

// snprintf into buf; the characters written, size when cut, 0 on error or
// size 0.
int append_msg_to_buf(char *buf, std::size_t buf_size, const char *msg, ...) LOG_PRINTF_LIKE(3, 4);

// Text that came from the network, as it may be printed: every control
// character apart from a line feed, a tab and a carriage return right before
// a line feed, DEL and every byte from 0x80 on are written as \xHH, so the
// text can neither move the cursor nor clear or retitle the terminal.
std::string printable_text(const char *text);

// ---- name tables ------------------------------------------------------------

struct qel_enc_mode_str {
    char str[16];
    int val;
    int unsupported;
};
extern const qel_enc_mode_str qel_enc_mode_strs[8];

struct qel_protocol_str {
    char str[16];
    int val;
};
extern const qel_protocol_str qel_protocol_array[6];

int digest_inttostr(int digest, char *digest_str, std::size_t digest_size);
int hmac_digest_inttostr(int digest, char *digest_str, std::size_t digest_size);
int digest_strtoint(const char *dt_str);
int hmac_digest_strtoint(const char *dt_str);
int enc_mode_inttostr(int mode, char *mode_str, std::size_t mode_size);
int enc_mode_strtoint(const char *enc_mode_str);
const char *enc_type_inttostr(int type);
const char *msg_type_inttostr(int type);
int proto_inttostr(int proto, char *proto_str, std::size_t proto_size);
int proto_strtoint(const char *pr_str);

// ---- context dump -----------------------------------------------------------

struct qel_context;
// 0 with the readable block in buf, or a status with buf empty.
int dump_ctx_to_buffer(qel_context *ctx, char *buf, std::size_t buf_size);
