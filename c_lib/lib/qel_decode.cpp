// Decoding of a decrypted SPA plaintext back into the fields of a context:
// digest split-off and check, then nine field parsers in their fixed order.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "digest.h"
#include "qel.h"
#include "qel_context.h"
#include "qel_util.h"

namespace {

constexpr int WORK_BUF_SIZE = 1024;
constexpr int MAX_FIELD_LEN = 256;
// A field's copy (at most 256 characters and a NUL) goes to the start of the
// work buffer, its decoded bytes (at most 192 and a NUL) behind it. Every
// parser checks the length before it copies, so nothing is ever written
// beyond WORK_BUF_USED: only that part needs clearing and wiping.
constexpr int DECODED_OFFSET = MAX_FIELD_LEN + 8;
constexpr int WORK_BUF_USED = DECODED_OFFSET + MAX_FIELD_LEN * 3 / 4 + 8;
static_assert(WORK_BUF_USED <= WORK_BUF_SIZE);

int field_span(const char *ndx) { return static_cast<int>(std::strcspn(ndx, ":")); }

// Moves past a field of len characters and the ':' behind it, if any.
void advance(char **ndx, int len)
{
    *ndx += len;
    if (**ndx == ':')
        ++*ndx;
}

// Copies the field into tbuf (NUL-terminated) and Base64-decodes it into the
// second half of tbuf. Returns the decoded text or null when it is not Base64.
const char *decode_field(char *tbuf, const char *ndx, int len)
{
    std::memcpy(tbuf, ndx, static_cast<std::size_t>(len));
    tbuf[len] = '\0';
    char *out = tbuf + DECODED_OFFSET;
    if (b64_decode(tbuf, reinterpret_cast<unsigned char *>(out)) < 0)
        return nullptr;
    return out;
}

bool is_timeout_type(int t)
{
    return t == QEL_CLIENT_TIMEOUT_ACCESS_MSG || t == QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG ||
           t == QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG;
}

bool is_nat_type(int t)
{
    return t == QEL_NAT_ACCESS_MSG || t == QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG ||
           t == QEL_LOCAL_NAT_ACCESS_MSG || t == QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG;
}

// The field parsers, in the order of the fields. Each moves *ndx past its
// field (and the following ':'), sets *t_size to the field's length and
// returns 0 or a status.

int parse_rand_val(char *, char **ndx, int *t_size, qel_context *ctx)
{
    *t_size = field_span(*ndx);
    if (*t_size < QEL_RAND_VAL_SIZE)
        return QEL_ERROR_INVALID_DATA_DECODE_RAND_MISSING;
    const int rv = store_text_n(&ctx->rand_value, *ndx, QEL_RAND_VAL_SIZE);
    if (rv != 0)
        return rv;
    advance(ndx, *t_size);
    return 0;
}

int parse_username(char *tbuf, char **ndx, int *t_size, qel_context *ctx)
{
    *t_size = field_span(*ndx);
    if (*t_size <= 0)
        return QEL_ERROR_INVALID_DATA_DECODE_USERNAME_MISSING;
    if (*t_size > QEL_MAX_USER_SIZE)
        return QEL_ERROR_INVALID_DATA_DECODE_USERNAME_TOOBIG;
    const char *name = decode_field(tbuf, *ndx, *t_size);
    if (name == nullptr)
        return QEL_ERROR_INVALID_DATA_DECODE_USERNAME_DECODEFAIL;
    if (validate_username(name) != 0)
        return QEL_ERROR_INVALID_DATA_DECODE_USERNAME_VALIDFAIL;
    const int rv = store_text(&ctx->username, name);
    if (rv != 0)
        return rv;
    advance(ndx, *t_size);
    return 0;
}

int parse_timestamp(char *tbuf, char **ndx, int *t_size, qel_context *ctx)
{
    constexpr int MAX_TIMESTAMP_LEN = 12;
    *t_size = field_span(*ndx);
    if (*t_size <= 0)
        return QEL_ERROR_INVALID_DATA_DECODE_TIMESTAMP_MISSING;
    if (*t_size > MAX_TIMESTAMP_LEN)
        return QEL_ERROR_INVALID_DATA_DECODE_TIMESTAMP_TOOBIG;
    std::memcpy(tbuf, *ndx, static_cast<std::size_t>(*t_size));
    tbuf[*t_size] = '\0';
    // The encoder writes the low 32 bits unsigned, so the whole unsigned
    // 32-bit range is read back (times after 2038 keep working). Parsing
    // otherwise follows strtol: blanks, a sign, stop at the first non-digit.
    errno = 0;
    const long long v = std::strtoll(tbuf, nullptr, 10);
    if (errno != 0 || v < 0 || v > 0xFFFFFFFFLL)
        return QEL_ERROR_INVALID_DATA_DECODE_TIMESTAMP_DECODEFAIL;
    ctx->timestamp = static_cast<std::int64_t>(static_cast<std::uint32_t>(v));
    advance(ndx, *t_size);
    return 0;
}

int parse_version(char *, char **ndx, int *t_size, qel_context *ctx)
{
    constexpr int MAX_VERSION_LEN = 8;
    *t_size = field_span(*ndx);
    if (*t_size <= 0)
        return QEL_ERROR_INVALID_DATA_DECODE_VERSION_MISSING;
    if (*t_size > MAX_VERSION_LEN)
        return QEL_ERROR_INVALID_DATA_DECODE_VERSION_TOOBIG;
    const int rv = store_text_n(&ctx->version, *ndx, static_cast<std::size_t>(*t_size));
    if (rv != 0)
        return rv;
    advance(ndx, *t_size);
    return 0;
}

int parse_msg_type(char *tbuf, char **ndx, int *t_size, qel_context *ctx)
{
    constexpr int MAX_MSG_TYPE_LEN = 2;
    *t_size = field_span(*ndx);
    if (*t_size <= 0)
        return QEL_ERROR_INVALID_DATA_DECODE_MSGTYPE_MISSING;
    if (*t_size > MAX_MSG_TYPE_LEN)
        return QEL_ERROR_INVALID_DATA_DECODE_MSGTYPE_TOOBIG;
    std::memcpy(tbuf, *ndx, static_cast<std::size_t>(*t_size));
    tbuf[*t_size] = '\0';
    int status = 0;
    const int type = strtol_wrapper(tbuf, 0, QEL_LAST_MSG_TYPE - 1, 0, &status);
    if (status != 0)
        return QEL_ERROR_INVALID_DATA_DECODE_MSGTYPE_DECODEFAIL;

    // Field-count rule: the optional fields that each type may carry after
    // its message (server auth for all, NAT access for the NAT kinds, client
    // timeout for the timeout kinds). Counting stops at 11.
    int colons = 0;
    for (const char *p = *ndx; *p != '\0' && colons < 11; ++p)
        if (*p == ':')
            ++colons;
    int max_colons = 2;
    if (type == QEL_NAT_ACCESS_MSG || type == QEL_CLIENT_TIMEOUT_ACCESS_MSG ||
        type == QEL_LOCAL_NAT_ACCESS_MSG)
        max_colons = 3;
    else if (type == QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG ||
             type == QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG)
        max_colons = 4;
    if (colons > max_colons)
        return QEL_ERROR_INVALID_DATA_DECODE_WRONG_NUM_FIELDS;

    ctx->message_type = static_cast<std::int16_t>(type);
    advance(ndx, *t_size);
    return 0;
}

int parse_msg(char *tbuf, char **ndx, int *t_size, qel_context *ctx)
{
    *t_size = field_span(*ndx);
    if (*t_size <= 0)
        return QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_MISSING;
    if (*t_size > MAX_FIELD_LEN)
        return QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_TOOBIG;
    const char *msg = decode_field(tbuf, *ndx, *t_size);
    if (msg == nullptr)
        return QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_DECODEFAIL;
    if (ctx->message_type == QEL_COMMAND_MSG) {
        if (validate_cmd_msg(msg) != 0)
            return QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_VALIDFAIL;
    } else if (validate_access_msg(msg) != 0) {
        return QEL_ERROR_INVALID_DATA_DECODE_ACCESS_VALIDFAIL;
    }
    const int rv = store_text(&ctx->message, msg);
    if (rv != 0)
        return rv;
    advance(ndx, *t_size);
    return 0;
}

int parse_nat_msg(char *tbuf, char **ndx, int *t_size, qel_context *ctx)
{
    *t_size = 0;
    if (!is_nat_type(ctx->message_type))
        return 0;
    *t_size = field_span(*ndx);
    if (*t_size <= 0)
        return QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_MISSING;
    if (*t_size > MAX_FIELD_LEN)
        return QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_TOOBIG;
    const char *nat = decode_field(tbuf, *ndx, *t_size);
    if (nat == nullptr)
        return QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_DECODEFAIL;
    if (validate_nat_access_msg(nat) != 0)
        return QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_VALIDFAIL;
    const int rv = store_text(&ctx->nat_access, nat);
    if (rv != 0)
        return rv;
    advance(ndx, *t_size);
    return 0;
}

int parse_server_auth(char *tbuf, char **ndx, int *t_size, qel_context *ctx)
{
    *t_size = static_cast<int>(std::strlen(*ndx));
    if (*t_size == 0)
        return 0;
    if (*t_size > MAX_FIELD_LEN)
        return QEL_ERROR_INVALID_DATA_DECODE_SRVAUTH_MISSING;

    if (is_timeout_type(ctx->message_type)) {
        // The last field is the client timeout: without a ':' the rest is
        // only the timeout.
        if (std::strchr(*ndx, ':') == nullptr) {
            *t_size = 0;
            return 0;
        }
        *t_size = field_span(*ndx);
        if (*t_size > MAX_FIELD_LEN)
            return QEL_ERROR_INVALID_DATA_DECODE_EXTRA_TOOBIG;
        const char *auth = decode_field(tbuf, *ndx, *t_size);
        if (auth == nullptr)
            return QEL_ERROR_INVALID_DATA_DECODE_EXTRA_DECODEFAIL;
        const int rv = store_text(&ctx->server_auth, auth);
        if (rv != 0)
            return rv;
        advance(ndx, *t_size);
        return 0;
    }

    const char *auth = decode_field(tbuf, *ndx, *t_size);
    if (auth == nullptr)
        return QEL_ERROR_INVALID_DATA_DECODE_SRVAUTH_DECODEFAIL;
    const int rv = store_text(&ctx->server_auth, auth);
    if (rv != 0)
        return rv;
    *ndx += *t_size;
    return 0;
}

int parse_client_timeout(char *tbuf, char **ndx, int *t_size, qel_context *ctx)
{
    *t_size = 0;
    if (!is_timeout_type(ctx->message_type))
        return 0;
    *t_size = static_cast<int>(std::strlen(*ndx));
    if (*t_size == 0)
        return QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_MISSING;
    if (*t_size > MAX_FIELD_LEN)
        return QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_TOOBIG;
    for (int i = 0; i < *t_size; ++i)
        if ((*ndx)[i] < '0' || (*ndx)[i] > '9')
            return QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_VALIDFAIL;
    std::memcpy(tbuf, *ndx, static_cast<std::size_t>(*t_size));
    tbuf[*t_size] = '\0';
    int status = 0;
    const int v = strtol_wrapper(tbuf, 0, 65536, 0, &status);
    if (status != 0)
        return QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_DECODEFAIL;
    ctx->client_timeout = static_cast<std::uint32_t>(v);
    *ndx += *t_size;
    return 0;
}

using field_parser = int (*)(char *, char **, int *, qel_context *);
constexpr std::array<field_parser, 9> field_parsers = {
    parse_rand_val, parse_username, parse_timestamp,   parse_version,       parse_msg_type,
    parse_msg,      parse_nat_msg,  parse_server_auth, parse_client_timeout};

// Digest type from its Base64 length; SHA-3 shares 43 and 86 with SHA-2
// and is tried when the SHA-2 digest does not match.
int digest_type_from_len(int len)
{
    switch (len) {
    case MD5_B64_LEN: return QEL_DIGEST_MD5;
    case SHA1_B64_LEN: return QEL_DIGEST_SHA1;
    case SHA256_B64_LEN: return QEL_DIGEST_SHA256;
    case SHA384_B64_LEN: return QEL_DIGEST_SHA384;
    case SHA512_B64_LEN: return QEL_DIGEST_SHA512;
    default: return 0;
    }
}

} // namespace

int qel_decode_spa_data(qel_ctx_t ctx)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    const int len = ctx->encoded_data_len;
    if (ctx->encoded_data == nullptr || !is_valid_encoded_msg_len(len))
        return QEL_ERROR_INVALID_DATA_DECODE_MSGLEN_VALIDFAIL;
    char *text = ctx->encoded_data;

    int colons = 0;
    int digest_at = -1; // index of the ':' in front of the digest
    for (int i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E)
            return QEL_ERROR_INVALID_DATA_DECODE_NON_ASCII;
        if (c == ':') {
            ++colons;
            if (colons <= 10)
                digest_at = i;
        }
    }
    if (colons < 6)
        return QEL_ERROR_INVALID_DATA_DECODE_LT_MIN_FIELDS;

    const char *digest = text + digest_at + 1;
    int dlen = len - (digest_at + 1);
    if (dlen > 87)
        dlen = 87;
    const int type = digest_type_from_len(dlen);
    if (type == 0)
        return QEL_ERROR_INVALID_DIGEST_TYPE;
    if (len < dlen)
        return QEL_ERROR_INVALID_DATA_DECODE_ENC_MSG_LEN_MT_T_SIZE;
    ctx->digest_type = static_cast<std::int16_t>(type);

    int rv = zero_free(ctx->digest, ctx->digest_len);
    ctx->digest = nullptr;
    ctx->digest_len = 0;
    if (rv != 0)
        return rv;
    if ((rv = store_text_n(&ctx->digest, digest, static_cast<std::size_t>(dlen))) != 0)
        return rv;
    ctx->digest_len = dlen;

    // Cut the plaintext in front of its digest.
    text[digest_at] = '\0';
    ctx->encoded_data_len = digest_at;

    std::array<char, WORK_BUF_SIZE> tbuf;
    std::memset(tbuf.data(), 0, WORK_BUF_USED);
    // Only what the parsers and the digest actually wrote is wiped: the
    // field copies reach t_size + 1 bytes, their decoded bytes 3/4 of that.
    int widest = SHA512_B64_BUF_LEN;
    auto wipe_used = [&tbuf, &widest] {
        const int copy_len = std::min(widest + 1, DECODED_OFFSET);
        int rv = qel::wipe_checked(tbuf.data(), static_cast<std::size_t>(copy_len));
        rv |= qel::wipe_checked(
            tbuf.data() + DECODED_OFFSET,
            static_cast<std::size_t>(std::min(widest * 3 / 4 + 2, WORK_BUF_USED - DECODED_OFFSET)));
        return rv;
    };
    const auto *msg = reinterpret_cast<const unsigned char *>(text);
    const auto mlen = static_cast<unsigned>(digest_at);
    digest_b64_by_type(type, tbuf.data(), msg, mlen);
    if (constant_runtime_cmp(tbuf.data(), ctx->digest, dlen) != 0) {
        const int sha3 = dlen == SHA3_256_B64_LEN   ? QEL_DIGEST_SHA3_256
                         : dlen == SHA3_512_B64_LEN ? QEL_DIGEST_SHA3_512
                                                    : 0;
        if (sha3 != 0)
            digest_b64_by_type(sha3, tbuf.data(), msg, mlen);
        if (sha3 == 0 || constant_runtime_cmp(tbuf.data(), ctx->digest, dlen) != 0) {
            wipe_used();
            return QEL_ERROR_DIGEST_MISMATCH;
        }
        ctx->digest_type = static_cast<std::int16_t>(sha3);
    }

    char *ndx = text;
    int t_size = 0;
    for (field_parser parse : field_parsers) {
        rv = parse(tbuf.data(), &ndx, &t_size, ctx);
        widest = std::max(widest, std::min(t_size, MAX_FIELD_LEN));
        if (rv != 0) {
            wipe_used();
            return rv;
        }
    }
    if (wipe_used() != 0)
        return QEL_ERROR_ZERO_OUT_DATA;

    ctx->init_marker = QEL_CTX_INITIALIZED;
    ctx->state |= QEL_STATE_INITIALIZED;
    return QEL_SUCCESS;
}
