// The message context: creation with defaults, destruction with wiping of
// the computed texts, and the checked setters and getters of its fields.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform.h"
#include "qel.h"
#include "qel_context.h"
#include "qel_funcs.h"
#include "qel_random.h"
#include "qel_util.h"

// ---- helpers without a context --------------------------------------------

int is_valid_encoded_msg_len(int len)
{
    // A length passes when it lies in the half-open range from QEL_MIN_SPA_DATA_SIZE up to
    // QEL_MAX_SPA_DATA_SIZE. The minimum itself is accepted and the maximum is refused. The result
    // is 1 or 0, not a bool.
    return len >= QEL_MIN_SPA_DATA_SIZE && len < QEL_MAX_SPA_DATA_SIZE ? 1 : 0;
}

// Uses exactly the same half-open range as is_valid_encoded_msg_len and also returns 1 or 0.
int is_valid_pt_msg_len(int len)
{
    return len >= QEL_MIN_SPA_DATA_SIZE && len < QEL_MAX_SPA_DATA_SIZE ? 1 : 0;
}

// Returns -1 for a null text and 0 for a length outside the valid range. Otherwise the type is
// chosen by length alone, and no byte of the text is inspected. For example, an in-range text of
// 150 characters is reported as Rijndael and one of 600 as GPG.
int qel_encryption_type(const char *enc_data)
{
    if (enc_data == nullptr)
        return -1;
    const int len = bounded_len(enc_data, QEL_MAX_SPA_DATA_SIZE);
    if (!is_valid_encoded_msg_len(len))
        return 0;
    // Rijndael texts stay below 400 characters; anything longer is GPG.
    return len < 400 ? QEL_ENCRYPTION_RIJNDAEL : QEL_ENCRYPTION_GPG;
}

// Wipes len bytes of buf and then frees it, returning the wipe result. A null buf is a success
// with nothing to do. The buffer is freed in every other case, even when the length is refused, so
// the caller must never touch buf again, whatever the return value.
int zero_free(char *buf, int len)
{
    if (buf == nullptr)
        return QEL_SUCCESS;
    int rv = QEL_SUCCESS;
    // Both sides are cast to unsigned, so one comparison covers negative and oversized lengths
    // alike. For example, with a 32-bit unsigned, len -1 becomes 4294967295, which is above any
    // limit.
    if (static_cast<unsigned>(len) > static_cast<unsigned>(QEL_MAX_ZERO_BUF_LEN)) {
        // Refused like zero_buf refuses it (negative lengths included).
        rv = QEL_ERROR_ZERO_OUT_DATA;
    } else if (len != 0) {
        // A zero length skips the wipe and leaves rv at success.
        rv = qel::wipe_checked(buf, static_cast<std::size_t>(len));
    }
    // The free happens even after a refused or failed wipe; the returned code is the only sign of
    // that.
    std::free(buf);
    return rv;
}

namespace qel {
// Copies at most n characters of s into a zero-filled buffer of n + 1 bytes. Stopping early at s's
// NUL still leaves a terminated result, because calloc zeroed every byte. For example, ("abcdef",
// 3) gives "abc" in 4 bytes, and ("ab", 5) gives "ab" in 6 bytes. The function returns null for a
// null s or a failed allocation, and the caller releases the result with free.
char *strndup(const char *s, std::size_t n)
{
    if (s == nullptr)
        return nullptr;
    char *out = static_cast<char *>(std::calloc(n + 1, 1));
    if (out == nullptr)
        return nullptr;
    std::size_t i = 0;
    for (; i < n && s[i] != '\0'; ++i)
        out[i] = s[i];
    return out;
}
} // namespace qel

namespace {

// Copies the user name from the environment into out (cut to 63
// characters): SPOOF_USER, LOGNAME, the system's login name, USER, else
// "NO_USER".
void username_from_environment(char *out, std::size_t size)
{
    // Only a non-empty value counts, so an empty SPOOF_USER falls through to LOGNAME.
    for (const char *var : {"SPOOF_USER", "LOGNAME"}) {
        const char *v = std::getenv(var);
        if (v != nullptr && v[0] != '\0') {
            strlcpy(out, v, size);
            return;
        }
    }
    // An empty login name from the platform query moves the lookup on to USER.
    const std::string login = plat::login_name();
    if (!login.empty()) {
        strlcpy(out, login.c_str(), size);
        return;
    }
    const char *v = std::getenv("USER");
    // USER is the last source. When it is unset or empty, the literal fallback is copied, so out
    // always ends up holding a terminated string.
    strlcpy(out, (v != nullptr && v[0] != '\0') ? v : "NO_USER", size);
}

} // namespace

// With a timeout the access kinds become their timeout forms, without one
// they go back.
std::int16_t qel_remap_msg_type(std::int16_t type, std::uint32_t timeout)
{
    // Any nonzero timeout counts. Types other than the three access kinds come back unchanged in
    // both directions. Calling again with the same timeout therefore changes nothing: a timeout
    // form hits the default case here.
    if (timeout > 0) {
        switch (type) {
        case QEL_ACCESS_MSG: return QEL_CLIENT_TIMEOUT_ACCESS_MSG;
        case QEL_NAT_ACCESS_MSG: return QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG;
        case QEL_LOCAL_NAT_ACCESS_MSG: return QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG;
        default: return type;
        }
    }
    // A timeout of 0 maps each timeout form back to its plain access kind.
    switch (type) {
    case QEL_CLIENT_TIMEOUT_ACCESS_MSG: return QEL_ACCESS_MSG;
    case QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG: return QEL_NAT_ACCESS_MSG;
    case QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG: return QEL_LOCAL_NAT_ACCESS_MSG;
    default: return type;
    }
}

// ---- life cycle -------------------------------------------------------------

int qel_new(qel_ctx_t *r_ctx)
{
    // This is checked before anything is allocated, so this error holds no memory and leaves
    // *r_ctx untouched.
    if (r_ctx == nullptr)
        return QEL_ERROR_INVALID_DATA;
    // calloc zeroes every field, so all texts start null and all lengths start at 0. qel_destroy
    // relies on this when a later default fails, since freeing a null pointer does nothing.
    auto *ctx = static_cast<qel_context *>(std::calloc(1, sizeof(qel_context)));
    if (ctx == nullptr)
        return QEL_ERROR_OUT_OF_MEMORY;
    // The marker is set before the setters below run on the half-built context, because each of
    // them first passes it through ctx_ok.
    ctx->init_marker = QEL_CTX_INITIALIZED;

    // Each default is applied only while rv is still 0, so the first failing step's code is the
    // one returned. The order is: version, random value, username, timestamp, digest type, message
    // type, encryption type and encryption mode.
    int rv = store_text(&ctx->version, QEL_PROTOCOL_VERSION);
    if (rv == 0)
        rv = qel_set_rand_value(ctx, nullptr);
    if (rv == 0)
        rv = qel_set_username(ctx, nullptr);
    if (rv == 0)
        rv = qel_set_timestamp(ctx, 0);
    if (rv == 0)
        rv = qel_set_spa_digest_type(ctx, QEL_DEFAULT_DIGEST);
    if (rv == 0)
        rv = qel_set_spa_message_type(ctx, QEL_DEFAULT_MSG_TYPE);
    if (rv == 0)
        rv = qel_set_spa_encryption_type(ctx, QEL_DEFAULT_ENCRYPTION);
    if (rv == 0)
        rv = qel_set_spa_encryption_mode(ctx, QEL_DEFAULT_ENC_MODE);
    // On any failure, the partly filled context is torn down through qel_destroy, which frees
    // whichever texts were already stored. *r_ctx keeps whatever it held before.
    if (rv != 0) {
        qel_destroy(ctx);
        return rv;
    }
    // The initialised flag is raised only after every default succeeded. It joins the change flags
    // the setters already ORed into state.
    ctx->state |= QEL_STATE_INITIALIZED;
    *r_ctx = ctx;
    return QEL_SUCCESS;
}

// An invalid or null handle counts as success. Plain texts are freed directly. The five computed
// buffers are each wiped over their recorded length before being freed. Every one is attempted
// even after an earlier wipe fails, and any failure turns the result into QEL_ERROR_ZERO_OUT_DATA.
// The context is freed in every case.
int qel_destroy(qel_ctx_t ctx)
{
    if (!ctx_ok(ctx))
        return QEL_SUCCESS;
    std::free(ctx->rand_value);
    std::free(ctx->username);
    std::free(ctx->version);
    std::free(ctx->message);
    std::free(ctx->nat_access);
    std::free(ctx->server_auth);

    int rv = QEL_SUCCESS;
    // Each length field must describe its own buffer, because zero_free wipes exactly that many
    // bytes.
    if (zero_free(ctx->digest, ctx->digest_len) != 0)
        rv = QEL_ERROR_ZERO_OUT_DATA;
    if (zero_free(ctx->raw_digest, ctx->raw_digest_len) != 0)
        rv = QEL_ERROR_ZERO_OUT_DATA;
    if (zero_free(ctx->encoded_data, ctx->encoded_data_len) != 0)
        rv = QEL_ERROR_ZERO_OUT_DATA;
    if (zero_free(ctx->spa_data, ctx->spa_data_len) != 0)
        rv = QEL_ERROR_ZERO_OUT_DATA;
    if (zero_free(ctx->hmac, ctx->hmac_len) != 0)
        rv = QEL_ERROR_ZERO_OUT_DATA;

    // A stale handle must never pass the context check again.
    std::memset(ctx, 0, sizeof(*ctx));
    std::free(ctx);
    return rv;
}

// ---- message-field setters --------------------------------------------------

int qel_set_rand_value(qel_ctx_t ctx, const char *val)
{
    // With a null value, QEL_RAND_VAL_SIZE digits are drawn into the stack buffer. A given value
    // must be exactly that long. Reading with a bound one larger lets a longer text show up as
    // size + 1 and be refused, rather than clipped to size and accepted. The characters themselves
    // are not checked to be digits.
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    char digits[QEL_RAND_VAL_SIZE + 1] = {};
    // The guard wipes the digit buffer on every return path, including the error returns and after
    // store_text has taken its copy.
    qel::checked_wipe_guard digits_guard(digits, sizeof digits);
    if (val == nullptr) {
        if (!qel_rand_value_digits(digits))
            return QEL_ERROR_UNKNOWN;
        val = digits;
    } else if (bounded_len(val, QEL_RAND_VAL_SIZE + 1) != QEL_RAND_VAL_SIZE) {
        return QEL_ERROR_INVALID_DATA_RAND_LEN_VALIDFAIL;
    }
    // When storing fails, the error is returned and the data-changed flag is not raised.
    const int rv = store_text(&ctx->rand_value, val);
    if (rv != 0)
        return rv;
    ctx->state |= QEL_STATE_DATA_CHANGED;
    return QEL_SUCCESS;
}

// An empty name is treated like null and triggers the environment lookup. Either way the text is
// truncated to fit user before validate_username sees it, so an overlong explicit name is
// shortened rather than refused.
int qel_set_username(qel_ctx_t ctx, const char *name)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    // The copy is cut after 63 characters; the environment stays as it is.
    char user[QEL_MAX_USER_SIZE];
    if (name == nullptr || name[0] == '\0')
        username_from_environment(user, sizeof user);
    else
        strlcpy(user, name, sizeof user);
    const int rv = validate_username(user);
    if (rv != 0)
        return rv;
    const int st = store_text(&ctx->username, user);
    if (st != 0)
        return st;
    ctx->state |= QEL_STATE_DATA_CHANGED;
    return QEL_SUCCESS;
}

int qel_set_timestamp(qel_ctx_t ctx, int offset)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    // The sum is formed in 64 bits, so a large int offset cannot overflow it. A negative offset
    // moves the stamp back, and a result before the epoch is refused. For example, an offset of
    // -100 at time 50 gives -50, which is rejected.
    const std::int64_t ts = static_cast<std::int64_t>(std::time(nullptr)) + offset;
    if (ts < 0)
        return QEL_ERROR_INVALID_DATA_TIMESTAMP_VALIDFAIL;
    ctx->timestamp = ts;
    ctx->state |= QEL_STATE_DATA_CHANGED;
    return QEL_SUCCESS;
}

// A text whose bounded length reaches QEL_MAX_SPA_MESSAGE_SIZE is refused as too large.
int qel_set_spa_message(qel_ctx_t ctx, const char *msg)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (msg == nullptr || msg[0] == '\0')
        return QEL_ERROR_INVALID_DATA_MESSAGE_EMPTY;
    if (bounded_len(msg, QEL_MAX_SPA_MESSAGE_SIZE) >= QEL_MAX_SPA_MESSAGE_SIZE)
        return QEL_ERROR_DATA_TOO_LARGE;
    // The validator follows the message type already stored, so QEL_COMMAND_MSG must be set before
    // a command text. Every other type is checked as an access message.
    const int rv =
        ctx->message_type == QEL_COMMAND_MSG ? validate_cmd_msg(msg) : validate_access_msg(msg);
    if (rv != 0)
        return rv;
    const int st = store_text(&ctx->message, msg);
    if (st != 0)
        return st;
    ctx->state |= QEL_STATE_DATA_CHANGED;
    return QEL_SUCCESS;
}

int qel_set_spa_nat_access(qel_ctx_t ctx, const char *nat_access)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (nat_access == nullptr || nat_access[0] == '\0')
        return QEL_ERROR_INVALID_DATA_NAT_EMPTY;
    // A bounded length that reaches QEL_MAX_SPA_NAT_ACCESS_SIZE is refused as too large.
    if (bounded_len(nat_access, QEL_MAX_SPA_NAT_ACCESS_SIZE) >= QEL_MAX_SPA_NAT_ACCESS_SIZE)
        return QEL_ERROR_DATA_TOO_LARGE;
    const int rv = validate_nat_access_msg(nat_access);
    if (rv != 0)
        return rv;
    const int st = store_text(&ctx->nat_access, nat_access);
    if (st != 0)
        return st;
    // With a client timeout set, every type except the local-NAT timeout form becomes the NAT
    // timeout form. Without a timeout, both local-NAT types are kept and any other type becomes
    // plain NAT. For example, timeout 0 with QEL_ACCESS_MSG gives QEL_NAT_ACCESS_MSG, and timeout
    // 30 with QEL_LOCAL_NAT_ACCESS_MSG gives QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG. This switch does
    // not raise QEL_STATE_MSG_TYPE_CHANGED.
    if (ctx->client_timeout != 0) {
        if (ctx->message_type != QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG)
            ctx->message_type = QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG;
    } else if (ctx->message_type != QEL_LOCAL_NAT_ACCESS_MSG &&
               ctx->message_type != QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG) {
        ctx->message_type = QEL_NAT_ACCESS_MSG;
    }
    ctx->state |= QEL_STATE_DATA_CHANGED;
    return QEL_SUCCESS;
}

// Only emptiness and length are checked here; the content of the server-auth text is not
// validated.
int qel_set_spa_server_auth(qel_ctx_t ctx, const char *server_auth)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (server_auth == nullptr || server_auth[0] == '\0')
        return QEL_ERROR_INVALID_DATA_SRVAUTH_MISSING;
    if (bounded_len(server_auth, QEL_MAX_SPA_SERVER_AUTH_SIZE) >= QEL_MAX_SPA_SERVER_AUTH_SIZE)
        return QEL_ERROR_DATA_TOO_LARGE;
    const int st = store_text(&ctx->server_auth, server_auth);
    if (st != 0)
        return st;
    ctx->state |= QEL_STATE_DATA_CHANGED;
    return QEL_SUCCESS;
}

int qel_set_spa_client_timeout(qel_ctx_t ctx, int timeout)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    // Negative values are refused before the cast, so the stored timeout lies between 0 and
    // INT_MAX.
    if (timeout < 0)
        return QEL_ERROR_INVALID_DATA_CLIENT_TIMEOUT_NEGATIVE;
    ctx->client_timeout = static_cast<std::uint32_t>(timeout);
    // The current type is remapped to agree with the timeout. qel_set_spa_message_type does no
    // remapping, so a type set after the timeout keeps its plain form.
    const std::int16_t type = qel_remap_msg_type(ctx->message_type, ctx->client_timeout);
    if (type != ctx->message_type) {
        ctx->message_type = type;
        ctx->state |= QEL_STATE_MSG_TYPE_CHANGED;
    }
    ctx->state |= QEL_STATE_DATA_CHANGED;
    return QEL_SUCCESS;
}

// ---- type setters -------------------------------------------------------------
// Each compares unsigned, so a negative value is out of range.

int qel_set_spa_message_type(qel_ctx_t ctx, short msg_type)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    // The cast turns -1 into 65535, so only 0 through QEL_LAST_MSG_TYPE - 1 pass.
    if (static_cast<unsigned short>(msg_type) >= QEL_LAST_MSG_TYPE)
        return QEL_ERROR_INVALID_DATA_MESSAGE_TYPE_VALIDFAIL;
    ctx->message_type = msg_type;
    ctx->state |= QEL_STATE_MSG_TYPE_CHANGED;
    return QEL_SUCCESS;
}

int qel_set_spa_digest_type(qel_ctx_t ctx, short digest_type)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    const auto t = static_cast<unsigned short>(digest_type);
    // This is an inclusive range from MD5 to SHA3-512. Both digest setters raise the same
    // QEL_STATE_DIGEST_TYPE_CHANGED flag.
    if (t < QEL_DIGEST_MD5 || t > QEL_DIGEST_SHA3_512)
        return QEL_ERROR_INVALID_DATA_ENCODE_DIGEST_VALIDFAIL;
    ctx->digest_type = digest_type;
    ctx->state |= QEL_STATE_DIGEST_TYPE_CHANGED;
    return QEL_SUCCESS;
}

int qel_set_raw_spa_digest_type(qel_ctx_t ctx, short raw_digest_type)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    const auto t = static_cast<unsigned short>(raw_digest_type);
    if (t < QEL_DIGEST_MD5 || t > QEL_DIGEST_SHA3_512)
        return QEL_ERROR_INVALID_DATA_ENCODE_DIGEST_VALIDFAIL;
    ctx->raw_digest_type = raw_digest_type;
    ctx->state |= QEL_STATE_DIGEST_TYPE_CHANGED;
    return QEL_SUCCESS;
}

int qel_set_spa_hmac_type(qel_ctx_t ctx, short hmac_type)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    // Only an upper bound is checked, so type 0 passes here. qel_set_spa_hmac and qel_verify_hmac
    // later refuse any type outside 1 to 7.
    if (static_cast<unsigned short>(hmac_type) > QEL_HMAC_SHA3_512)
        return QEL_ERROR_INVALID_DATA_HMAC_TYPE_VALIDFAIL;
    ctx->hmac_type = hmac_type;
    ctx->state |= QEL_STATE_HMAC_TYPE_CHANGED;
    return QEL_SUCCESS;
}

int qel_set_spa_encryption_type(qel_ctx_t ctx, short encrypt_type)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    // Any value from 0 up to QEL_ENCRYPTION_GPG is accepted.
    if (static_cast<unsigned short>(encrypt_type) > QEL_ENCRYPTION_GPG)
        return QEL_ERROR_INVALID_DATA_ENCRYPT_TYPE_VALIDFAIL;
    ctx->encryption_type = encrypt_type;
    ctx->state |= QEL_STATE_ENC_TYPE_CHANGED;
    return QEL_SUCCESS;
}

int qel_set_spa_encryption_mode(qel_ctx_t ctx, int encrypt_mode)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    // Any mode from 0 up to QEL_ENC_MODE_CBC_LEGACY_IV is accepted.
    if (static_cast<unsigned>(encrypt_mode) > QEL_ENC_MODE_CBC_LEGACY_IV)
        return QEL_ERROR_INVALID_DATA_ENCRYPT_MODE_VALIDFAIL;
    ctx->encryption_mode = encrypt_mode;
    ctx->state |= QEL_STATE_ENC_MODE_CHANGED;
    return QEL_SUCCESS;
}

// Stores a copy of an encoded text of valid length, replacing spa_data. The return value is the
// wipe result for the old text, so a nonzero return can still mean the new text was stored. No
// change flag is raised.
int qel_set_spa_data(qel_ctx_t ctx, const char *enc_msg)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (enc_msg == nullptr)
        return QEL_ERROR_INVALID_DATA_FUNCS_SET_MSGLEN_VALIDFAIL;
    const int len = bounded_len(enc_msg, QEL_MAX_SPA_DATA_SIZE);
    if (!is_valid_encoded_msg_len(len))
        return QEL_ERROR_INVALID_DATA_FUNCS_SET_MSGLEN_VALIDFAIL;
    // The old text may be a received one; it is wiped like every spa_data.
    int wiped = zero_free(ctx->spa_data, ctx->spa_data_len);
    // The field is cleared at once because zero_free already released the old buffer. If
    // store_text_n then fails, the context holds no text instead of a freed pointer.
    ctx->spa_data = nullptr;
    ctx->spa_data_len = 0;
    const int rv = store_text_n(&ctx->spa_data, enc_msg, static_cast<std::size_t>(len));
    if (rv != 0)
        return rv;
    ctx->spa_data_len = len;
    return wiped;
}

// ---- getters ------------------------------------------------------------------

namespace {
// Checks the context and the output pointer, then writes whatever the accessor reads. Text fields
// are handed out without a copy: the caller must not free them, and they die with qel_destroy.
template <typename T, typename F>
int get_field(qel_ctx_t ctx, T *out, F field)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (out == nullptr)
        return QEL_ERROR_INVALID_DATA;
    *out = field(ctx);
    return QEL_SUCCESS;
}
} // namespace

int qel_get_rand_value(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->rand_value; });
}
int qel_get_username(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->username; });
}
int qel_get_timestamp(qel_ctx_t ctx, std::int64_t *v)
{
    return get_field(ctx, v, [](qel_ctx_t c) { return c->timestamp; });
}
int qel_get_spa_message_type(qel_ctx_t ctx, short *v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> short { return c->message_type; });
}
int qel_get_spa_message(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->message; });
}
int qel_get_spa_nat_access(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->nat_access; });
}
int qel_get_spa_server_auth(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->server_auth; });
}
// The timeout reads 0 when it was never set, because the context starts zeroed.
int qel_get_spa_client_timeout(qel_ctx_t ctx, std::uint32_t *v)
{
    return get_field(ctx, v, [](qel_ctx_t c) { return c->client_timeout; });
}
int qel_get_spa_digest_type(qel_ctx_t ctx, short *v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> short { return c->digest_type; });
}
int qel_get_raw_spa_digest_type(qel_ctx_t ctx, short *v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> short { return c->raw_digest_type; });
}
int qel_get_spa_encryption_type(qel_ctx_t ctx, short *v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> short { return c->encryption_type; });
}
int qel_get_spa_encryption_mode(qel_ctx_t ctx, int *v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> int { return c->encryption_mode; });
}
int qel_get_spa_hmac_type(qel_ctx_t ctx, short *v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> short { return c->hmac_type; });
}
int qel_get_version(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->version; });
}
// qel_new never fills the computed texts (digest, raw digest, encoded data and HMAC). Until
// something does, these getters succeed and hand back null.
int qel_get_spa_digest(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->digest; });
}
int qel_get_raw_spa_digest(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->raw_digest; });
}
int qel_get_encoded_data(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->encoded_data; });
}
int qel_get_spa_hmac(qel_ctx_t ctx, const char **v)
{
    return get_field(ctx, v, [](qel_ctx_t c) -> const char * { return c->hmac; });
}

// ---- GPG: there is no engine; nothing is checked ------------------------------

int qel_set_gpg_exe(qel_ctx_t, const char *) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
// Like every GPG entry point below, this returns QEL_ERROR_UNSUPPORTED_FEATURE without looking at
// the context or any argument.
int qel_set_gpg_home_dir(qel_ctx_t, const char *) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_set_gpg_recipient(qel_ctx_t, const char *) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_set_gpg_signer(qel_ctx_t, const char *) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_set_gpg_signature_verify(qel_ctx_t, unsigned char) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_set_gpg_ignore_verify_error(qel_ctx_t, unsigned char)
{
    return QEL_ERROR_UNSUPPORTED_FEATURE;
}
// The output pointer is never written, so after this error it still holds what the caller left in
// it.
int qel_get_gpg_exe(qel_ctx_t, char **) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_get_gpg_home_dir(qel_ctx_t, char **) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_get_gpg_recipient(qel_ctx_t, char **) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_get_gpg_signer(qel_ctx_t, char **) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_get_gpg_signature_verify(qel_ctx_t, unsigned char *)
{
    return QEL_ERROR_UNSUPPORTED_FEATURE;
}
int qel_get_gpg_ignore_verify_error(qel_ctx_t, unsigned char *)
{
    return QEL_ERROR_UNSUPPORTED_FEATURE;
}
int qel_get_gpg_signature_fpr(qel_ctx_t, char **) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_get_gpg_signature_id(qel_ctx_t, char **) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_get_gpg_signature_status(qel_ctx_t, int *) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_get_gpg_signature_summary(qel_ctx_t, int *) { return QEL_ERROR_UNSUPPORTED_FEATURE; }
int qel_gpg_signature_fpr_match(qel_ctx_t, const char *, unsigned char *)
{
    return QEL_ERROR_UNSUPPORTED_FEATURE;
}
int qel_gpg_signature_id_match(qel_ctx_t, const char *, unsigned char *)
{
    return QEL_ERROR_UNSUPPORTED_FEATURE;
}
