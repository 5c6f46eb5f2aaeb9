// The message context record, its state masks and received heads, and the
// two checks that the operations on it make. Callers outside the library
// only ever see qel_ctx_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qel.h"

struct qel_context {
    char *rand_value; // exactly 16 characters
    char *username; // 1..63 characters of the user-name alphabet
    std::int64_t timestamp; // seconds since 1970-01-01 UTC
    std::int16_t message_type; // qel_msg_type
    char *message; // access or command message, or null
    char *nat_access; // "host,port", or null
    char *server_auth; // or null
    std::uint32_t client_timeout; // 0: not given
    std::int16_t digest_type; // qel_digest_type
    std::int16_t encryption_type; // qel_enc_type
    std::int32_t encryption_mode; // qel_enc_mode
    std::int16_t hmac_type; // qel_hmac_type, 0: none
    char *version;

    // Computed texts; wiped before they are freed.
    char *digest; // Base64 digest of encoded_data, no '='
    int digest_len;
    char *raw_digest; // Base64 digest of spa_data
    std::int16_t raw_digest_type;
    int raw_digest_len;
    char *encoded_data; // fields joined by ':' (or the decrypted plaintext)
    int encoded_data_len;
    char *spa_data; // encrypted text [+ HMAC], or the received text
    int spa_data_len;
    char *hmac; // Base64 HMAC, no '='
    int hmac_len;

    int added_salted_str; // head put back in front of received data
    int added_gpg_prefix;

    std::uint32_t state;
    std::uint8_t init_marker; // QEL_CTX_INITIALIZED while usable
};

// Bits kept by a successful encode: every change bit is cleared.
constexpr std::uint32_t QEL_STATE_ENCODE_KEEP_MASK = 0xcfbd;
// Any of these forces the encryption step to encode again.
constexpr std::uint32_t QEL_STATE_REENCODE_BITS =
    QEL_STATE_DATA_CHANGED | QEL_STATE_MSG_TYPE_CHANGED | QEL_STATE_DIGEST_TYPE_CHANGED |
    QEL_STATE_ENC_TYPE_CHANGED;

constexpr const char QEL_SALTED_HEAD[] = "U2FsdGVkX1";
constexpr const char QEL_GPG_HEAD[] = "hQ";

inline bool ctx_ok(const qel_context *ctx)
{
    return ctx != nullptr && ctx->init_marker == QEL_CTX_INITIALIZED;
}

// Length of s counted up to max characters (never reads past max).
inline int bounded_len(const char *s, int max)
{
    const void *nul = std::memchr(s, '\0', static_cast<std::size_t>(max));
    return nul ? static_cast<int>(static_cast<const char *>(nul) - s) : max;
}
