// Encoding of a context's fields into the ':'-separated SPA message, and the
// Base64 digests of the encoded message and of the encrypted text.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "digest.h"
#include "qel.h"
#include "qel_context.h"
#include "qel_funcs.h"
#include "qel_util.h"

namespace {

// strlcat caps every append at this size, so an over-long message is cut short instead of written
// past the buffer.
constexpr int ENCODE_BUF_SIZE = 1024;
// Base64 of the longest text a setter or the decoder stores (255 characters).
constexpr int B64_FIELD_BUF_SIZE = 4 * ((QEL_MAX_SPA_MESSAGE_SIZE - 1 + 2) / 3) + 1;

// Appends the Base64 of text, '=' removed, to buf. b64 is the caller's
// B64_FIELD_BUF_SIZE scratch buffer, of which *b64_used bytes have been
// written so far; a longer text gets a wiped heap buffer.
int append_b64(char *buf, const char *text, char *b64, int *b64_used)
{
    const int len = bounded_len(text, QEL_MAX_SPA_DATA_SIZE);
    if (len >= QEL_MAX_SPA_DATA_SIZE)
        return QEL_ERROR_INVALID_DATA_ENCODE_MESSAGE_TOOBIG;
    // Base64 length plus NUL, '=' padding included: a 5-character text needs 4 * (7 / 3) + 1 = 9
    // bytes.
    const int need = 4 * ((len + 2) / 3) + 1;
    char *out = b64;
    // The high-water mark lets the encoder's final wipe cover every scratch byte any field wrote,
    // not only the last field's.
    if (need <= B64_FIELD_BUF_SIZE && need > *b64_used)
        *b64_used = need;
    if (need > B64_FIELD_BUF_SIZE) {
        out = static_cast<char *>(std::calloc(static_cast<std::size_t>(need), 1));
        if (out == nullptr)
            return QEL_ERROR_OUT_OF_MEMORY;
    }
    b64_encode(reinterpret_cast<const unsigned char *>(text), out, len);
    strip_b64_eq(out);
    strlcat(buf, out, ENCODE_BUF_SIZE);
    // Only the heap buffer is wiped and freed here; the stack scratch is left for the caller's
    // wipe.
    if (out != b64) {
        const int wiped = qel::wipe_checked(out, static_cast<std::size_t>(need));
        std::free(out);
        if (wiped != 0)
            return QEL_ERROR_ZERO_OUT_DATA;
    }
    return 0;
}

// Digest of src (counted up to 1500 characters) by type into *dst/*dst_len.
int set_digest(const char *src, int type, char **dst, int *dst_len)
{
    if (src == nullptr)
        return QEL_ERROR_NO_ENCODED_DATA;
    const int len = bounded_len(src, QEL_MAX_SPA_DATA_SIZE);
    if (len >= QEL_MAX_SPA_DATA_SIZE)
        return QEL_ERROR_INVALID_DATA_ENCODE_DIGEST_TOOBIG;
    std::array<char, SHA512_B64_BUF_LEN> b64{};
    const int n = digest_b64_by_type(type, b64.data(), reinterpret_cast<const unsigned char *>(src),
                                     static_cast<unsigned>(len));
    // A negative count means the type is not known; the old digest is kept untouched in that case.
    if (n < 0)
        return QEL_ERROR_INVALID_DIGEST_TYPE;
    // The old digest is wiped and freed first, but a failed wipe is only reported after the new
    // digest is stored.
    const int wiped = zero_free(*dst, *dst_len);
    *dst = nullptr;
    *dst_len = 0;
    const int rv = store_text_n(dst, b64.data(), static_cast<std::size_t>(n));
    if (rv != 0)
        return rv;
    *dst_len = n;
    return wiped;
}

} // namespace

int qel_set_spa_digest(qel_ctx_t ctx)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    // Digest of the plaintext message by digest_type; the encoder calls it last, over the text it
    // has just stored.
    return set_digest(ctx->encoded_data, ctx->digest_type, &ctx->digest, &ctx->digest_len);
}

int qel_set_raw_spa_digest(qel_ctx_t ctx)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    // Digest of the encrypted text, by its own type.
    return set_digest(ctx->spa_data, ctx->raw_digest_type, &ctx->raw_digest, &ctx->raw_digest_len);
}

int qel_encode_spa_data(qel_ctx_t ctx)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (validate_username(ctx->username) != 0 || ctx->version == nullptr ||
        ctx->version[0] == '\0' || ctx->message == nullptr || ctx->message[0] == '\0' ||
        (ctx->message_type == QEL_NAT_ACCESS_MSG &&
         (ctx->nat_access == nullptr || ctx->nat_access[0] == '\0')))
        return QEL_ERROR_INCOMPLETE_SPA_DATA;

    // Both buffers hold plaintext: wiped on every way out, as far as they
    // were written (the text and its NUL; the Base64 scratch's high-water).
    std::array<char, ENCODE_BUF_SIZE> buf;
    std::array<char, B64_FIELD_BUF_SIZE> b64;
    buf[0] = '\0';
    int b64_used = 0;
    // Wipes the message up to its NUL and the scratch up to b64_used.
    auto wipe_all = [&buf, &b64, &b64_used] {
        int rv = qel::wipe_checked(buf.data(), std::strlen(buf.data()) + 1);
        rv |= qel::wipe_checked(b64.data(), static_cast<std::size_t>(b64_used));
        return rv;
    };
    // Runs the wipe on every early return; it is disarmed before the final wipe so that wipe's
    // result can be reported.
    struct on_exit {
        decltype(wipe_all) &f;
        bool armed = true;
        ~on_exit()
        {
            if (armed)
                f();
        }
    } guard{wipe_all};
    char num[24];

    // The random value goes in as it is, not Base64; a null value gives an empty field.
    strlcat(buf.data(), ctx->rand_value ? ctx->rand_value : "", buf.size());
    strlcat(buf.data(), ":", buf.size());
    int rv = append_b64(buf.data(), ctx->username, b64.data(), &b64_used);
    if (rv != 0)
        return rv;

    // Only the low 32 bits go out, unsigned; the decoder reads that range back, so 4294967301 is
    // written as 5.
    std::snprintf(num, sizeof num, ":%" PRIu32 ":", static_cast<std::uint32_t>(ctx->timestamp));
    strlcat(buf.data(), num, buf.size());
    strlcat(buf.data(), ctx->version, buf.size());

    // The remapped type is both written and kept in the context.
    ctx->message_type = qel_remap_msg_type(ctx->message_type, ctx->client_timeout);
    std::snprintf(num, sizeof num, ":%d:", static_cast<int>(ctx->message_type));
    strlcat(buf.data(), num, buf.size());
    if ((rv = append_b64(buf.data(), ctx->message, b64.data(), &b64_used)) != 0)
        return rv;

    if (ctx->nat_access != nullptr) {
        strlcat(buf.data(), ":", buf.size());
        if ((rv = append_b64(buf.data(), ctx->nat_access, b64.data(), &b64_used)) != 0)
            return rv;
    }
    if (ctx->server_auth != nullptr) {
        strlcat(buf.data(), ":", buf.size());
        if ((rv = append_b64(buf.data(), ctx->server_auth, b64.data(), &b64_used)) != 0)
            return rv;
    }
    // The timeout is written last, as bare digits, where the decoder's last parser expects it.
    if (ctx->client_timeout != 0 && ctx->message_type != QEL_COMMAND_MSG) {
        std::snprintf(num, sizeof num, ":%d", static_cast<int>(ctx->client_timeout));
        strlcat(buf.data(), num, buf.size());
    }

    const int len = static_cast<int>(std::strlen(buf.data()));
    const int wiped = zero_free(ctx->encoded_data, ctx->encoded_data_len);
    ctx->encoded_data = nullptr;
    ctx->encoded_data_len = 0;
    // The new text is stored before its length is checked, so the context holds it even when the
    // check fails.
    if ((rv = store_text_n(&ctx->encoded_data, buf.data(), static_cast<std::size_t>(len))) != 0)
        return rv;
    ctx->encoded_data_len = len;
    if (!is_valid_encoded_msg_len(len))
        return QEL_ERROR_INVALID_DATA_ENCODE_MSGLEN_VALIDFAIL;

    // The digest covers the text just stored.
    if ((rv = qel_set_spa_digest(ctx)) != 0)
        return rv;
    guard.armed = false;
    if (wiped != 0 || wipe_all() != 0)
        return QEL_ERROR_ZERO_OUT_DATA;
    // Clearing the change bits keeps the encryption step from encoding again until a field
    // changes.
    ctx->state &= QEL_STATE_ENCODE_KEEP_MASK;
    return QEL_SUCCESS;
}
