// Symmetric encryption of the SPA plaintext: salted MD5 key derivation
// (the salted format of OpenSSL's command-line tool, EVP_BytesToKey with MD5
// and one iteration), PKCS#7 padding, Rijndael in the agreed block mode, and
// Base64 framing without '='. Also the reverse for a received text.
#include <array>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "digest.h"
#include "qel.h"
#include "qel_context.h"
#include "qel_encrypt.h"
#include "qel_random.h"
#include "qel_util.h"
#include "rijndael.h"

namespace {

constexpr char SALTED_MAGIC[] = "Salted__";
constexpr int SALTED_MAGIC_LEN = 8;
constexpr int LEGACY_MIN_KEY_LEN = 16;

// Largest plaintext, binary message and Base64 text the context can hold;
// the work buffers live on the stack, sized for these bounds.
constexpr int MAX_PT_BUF = QEL_MAX_SPA_DATA_SIZE + RIJNDAEL_BLOCK_SIZE + 2;
constexpr int MAX_BIN_BUF = MAX_PT_BUF + 2 * RIJNDAEL_BLOCK_SIZE;
constexpr int MAX_B64_BUF = (MAX_BIN_BUF / 3) * 4 + 8;

// The modes that have no Rijndael block mode: encrypting with them would
// give an all-zero ciphertext that ignores the key, so they are refused.
bool rijndael_mode_ok(int mode)
{
    return mode != QEL_ENC_MODE_UNKNOWN && mode != QEL_ENC_MODE_PCBC &&
           mode != QEL_ENC_MODE_ASYMMETRIC;
}

// Wipes the derived key, IV and salt with a read-back, and the round keys
// too (they are key material as much as the derived key).
int wipe_state(rijndael_state *st)
{
    qel::secure_clear(st->keys, sizeof st->keys);
    qel::secure_clear(st->ikeys, sizeof st->ikeys);
    int rv = qel::wipe_checked(st->key, sizeof st->key);
    rv |= qel::wipe_checked(st->iv, sizeof st->iv);
    rv |= qel::wipe_checked(st->salt, sizeof st->salt);
    return rv == 0 ? 0 : QEL_ERROR_ZERO_OUT_DATA;
}

// Puts a fixed head back in front of spa_data unless it is already there.
int add_head(qel_context *ctx, const char *head, int head_len, int *flag)
{
    if (ctx->spa_data == nullptr)
        return QEL_ERROR_INVALID_DATA_ENCODE_NOTBASE64;
    if (!is_base64(ctx->spa_data, static_cast<unsigned short>(ctx->spa_data_len)))
        return QEL_ERROR_INVALID_DATA_ENCODE_NOTBASE64;
    if (ctx->spa_data_len >= head_len && constant_runtime_cmp(ctx->spa_data, head, head_len) == 0)
        return QEL_SUCCESS;

    const auto old_len = static_cast<std::size_t>(ctx->spa_data_len);
    char *grown =
        static_cast<char *>(std::malloc(old_len + static_cast<std::size_t>(head_len) + 1));
    if (grown == nullptr)
        return QEL_ERROR_OUT_OF_MEMORY;
    std::memcpy(grown, head, static_cast<std::size_t>(head_len));
    std::memcpy(grown + head_len, ctx->spa_data, old_len);
    grown[old_len + static_cast<std::size_t>(head_len)] = '\0';
    // spa_data here is received ciphertext, public like the wire text, so
    // the old copy goes without a wipe (as a plain realloc would).
    std::free(ctx->spa_data);
    ctx->spa_data = grown;
    ctx->spa_data_len += head_len;
    *flag = 1;
    return QEL_SUCCESS;
}

} // namespace

bool rijndael_init(rijndael_state *st, const char *key, int key_len, const unsigned char *enc_msg,
                   int encryption_mode)
{
    st->mode =
        (encryption_mode == QEL_ENC_MODE_CBC || encryption_mode == QEL_ENC_MODE_CBC_LEGACY_IV)
            ? RIJNDAEL_MODE_CBC
            : encryption_mode;

    if (key_len < 0)
        key_len = 0;
    if (key_len > RIJNDAEL_MAX_KEY_SIZE)
        key_len = RIJNDAEL_MAX_KEY_SIZE;

    // Derivation input: D_(i-1) || k || S, at most 16 + 32 + 8 bytes.
    std::array<unsigned char, MD5_DIGEST_LEN + RIJNDAEL_MAX_KEY_SIZE + RIJNDAEL_SALT_LEN> buf{};
    qel::checked_wipe_guard buf_guard(buf.data(), buf.size());
    unsigned char *k = buf.data() + MD5_DIGEST_LEN;
    if (key_len > 0)
        std::memcpy(k, key, static_cast<std::size_t>(key_len));
    if (encryption_mode == QEL_ENC_MODE_CBC_LEGACY_IV && key_len < LEGACY_MIN_KEY_LEN) {
        std::memset(k + key_len, '0', static_cast<std::size_t>(LEGACY_MIN_KEY_LEN - key_len));
        key_len = LEGACY_MIN_KEY_LEN;
    }

    if (enc_msg != nullptr)
        std::memcpy(st->salt, enc_msg + SALTED_MAGIC_LEN, RIJNDAEL_SALT_LEN);
    else if (!get_random_data(st->salt, RIJNDAEL_SALT_LEN))
        return false;
    std::memcpy(k + key_len, st->salt, RIJNDAEL_SALT_LEN);

    const unsigned ks_len = static_cast<unsigned>(key_len + RIJNDAEL_SALT_LEN);
    md5(st->key, k, ks_len); // D1
    std::memcpy(buf.data(), st->key, MD5_DIGEST_LEN);
    md5(st->key + MD5_DIGEST_LEN, buf.data(), MD5_DIGEST_LEN + ks_len); // D2
    std::memcpy(buf.data(), st->key + MD5_DIGEST_LEN, MD5_DIGEST_LEN);
    md5(st->iv, buf.data(), MD5_DIGEST_LEN + ks_len); // D3

    rijndael_setup(st, RIJNDAEL_MAX_KEY_SIZE, st->key);
    return true;
}

int rij_encrypt(unsigned char *in, int in_len, const char *key, int key_len, unsigned char *out,
                int encryption_mode)
{
    rijndael_state st;
    if (!rijndael_init(&st, key, key_len, nullptr, encryption_mode)) {
        wipe_state(&st);
        return 0;
    }
    std::memcpy(out, SALTED_MAGIC, SALTED_MAGIC_LEN);
    std::memcpy(out + SALTED_MAGIC_LEN, st.salt, RIJNDAEL_SALT_LEN);

    const int pad = RIJNDAEL_BLOCK_SIZE - in_len % RIJNDAEL_BLOCK_SIZE;
    std::memset(in + in_len, pad, static_cast<std::size_t>(pad));
    block_encrypt(&st, in, in_len + pad, out + 2 * RIJNDAEL_SALT_LEN, st.iv);
    wipe_state(&st);
    return 2 * RIJNDAEL_SALT_LEN + in_len + pad;
}

int rij_decrypt(unsigned char *in, int in_len, const char *key, int key_len, unsigned char *out,
                int encryption_mode)
{
    if (in == nullptr || key == nullptr || out == nullptr || in_len < 2 * RIJNDAEL_BLOCK_SIZE)
        return 0;
    rijndael_state st;
    rijndael_init(&st, key, key_len, in, encryption_mode);

    const int ct_len = in_len - 2 * RIJNDAEL_SALT_LEN;
    std::memmove(in, in + 2 * RIJNDAEL_SALT_LEN, static_cast<std::size_t>(ct_len));
    block_decrypt(&st, in, ct_len, out, st.iv);

    // Padding that does not look right is left in place: a wrong key is
    // caught by the digit check and the digest that follow.
    int len = ct_len;
    const int pad = out[len - 1];
    if (pad >= 1 && pad <= RIJNDAEL_BLOCK_SIZE) {
        bool ok = true;
        for (int i = len - pad; i < len; ++i)
            ok &= out[i] == pad;
        if (ok)
            len -= pad;
    }
    out[len] = '\0';
    wipe_state(&st);
    return len;
}

int add_salted_str(qel_ctx_t ctx)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    return add_head(ctx, QEL_SALTED_HEAD, QEL_SALTED_HEAD_LEN, &ctx->added_salted_str);
}

int add_gpg_prefix(qel_ctx_t ctx)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    return add_head(ctx, QEL_GPG_HEAD, QEL_GPG_HEAD_LEN, &ctx->added_gpg_prefix);
}

int qel_encrypt_spa_data(qel_ctx_t ctx, const char *enc_key, int enc_key_len)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (enc_key_len < 0)
        return QEL_ERROR_INVALID_KEY_LEN;

    int rv;
    if (ctx->encoded_data == nullptr || (ctx->state & QEL_STATE_REENCODE_BITS) != 0) {
        if ((rv = qel_encode_spa_data(ctx)) != 0)
            return rv;
    }
    if (!is_valid_encoded_msg_len(ctx->encoded_data_len))
        return QEL_ERROR_NO_ENCODED_DATA;
    if (ctx->encryption_type == QEL_ENCRYPTION_GPG)
        return QEL_ERROR_UNSUPPORTED_FEATURE;
    if (ctx->encryption_type != QEL_ENCRYPTION_RIJNDAEL)
        return QEL_ERROR_INVALID_ENCRYPTION_TYPE;
    if (!rijndael_mode_ok(ctx->encryption_mode))
        return QEL_ERROR_INVALID_DATA_ENCRYPT_MODE_VALIDFAIL;
    if (enc_key == nullptr || enc_key_len > QEL_MAX_KEY_LEN)
        return QEL_ERROR_INVALID_KEY_LEN;
    switch (ctx->digest_len) {
    case MD5_B64_LEN:
    case SHA1_B64_LEN:
    case SHA256_B64_LEN:
    case SHA384_B64_LEN:
    case SHA512_B64_LEN: break;
    default: return QEL_ERROR_INVALID_DATA_ENCRYPT_DIGESTLEN_VALIDFAIL;
    }
    if (ctx->digest == nullptr)
        return QEL_ERROR_INVALID_DATA_ENCRYPT_DIGESTLEN_VALIDFAIL;

    // P = encoded message ':' digest, with room for the padding behind it.
    const int pt_len = ctx->encoded_data_len + 1 + ctx->digest_len;
    if (!is_valid_pt_msg_len(pt_len))
        return QEL_ERROR_INVALID_DATA_ENCRYPT_PTLEN_VALIDFAIL;

    std::array<unsigned char, MAX_PT_BUF> pt;
    std::array<unsigned char, MAX_BIN_BUF> bin;
    std::array<char, MAX_B64_BUF> b64;
    const auto pt_cap = static_cast<std::size_t>(pt_len + RIJNDAEL_BLOCK_SIZE);
    const auto bin_cap = static_cast<std::size_t>(pt_len + 2 * RIJNDAEL_BLOCK_SIZE);
    qel::checked_wipe_guard pt_guard(pt.data(), pt_cap);
    qel::checked_wipe_guard bin_guard(bin.data(), bin_cap);

    std::memcpy(pt.data(), ctx->encoded_data, static_cast<std::size_t>(ctx->encoded_data_len));
    pt[static_cast<std::size_t>(ctx->encoded_data_len)] = ':';
    std::memcpy(pt.data() + ctx->encoded_data_len + 1, ctx->digest,
                static_cast<std::size_t>(ctx->digest_len));

    const int bin_len =
        rij_encrypt(pt.data(), pt_len, enc_key, enc_key_len, bin.data(), ctx->encryption_mode);
    if (bin_len <= 0)
        return QEL_ERROR_UNKNOWN;
    const int b64_len = b64_encode(bin.data(), b64.data(), bin_len);
    qel::checked_wipe_guard b64_guard(b64.data(), static_cast<std::size_t>(b64_len) + 1);
    strip_b64_eq(b64.data());
    const int t_len = bounded_len(b64.data(), QEL_MAX_SPA_DATA_SIZE);

    int wiped = zero_free(ctx->spa_data,
                          bounded_len(ctx->spa_data ? ctx->spa_data : "", QEL_MAX_SPA_DATA_SIZE));
    ctx->spa_data = nullptr;
    ctx->spa_data_len = 0;
    rv = store_text_n(&ctx->spa_data, b64.data(), static_cast<std::size_t>(t_len));

    if (pt_guard.wipe_now() != 0 || bin_guard.wipe_now() != 0 || b64_guard.wipe_now() != 0)
        wiped = QEL_ERROR_ZERO_OUT_DATA;
    if (rv != 0)
        return rv;
    ctx->spa_data_len = t_len;
    if (!is_valid_encoded_msg_len(t_len))
        return QEL_ERROR_INVALID_DATA_ENCRYPT_RESULT_MSGLEN_VALIDFAIL;
    return wiped;
}

int qel_decrypt_spa_data(qel_ctx_t ctx, const char *dec_key, int dec_key_len)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (dec_key_len < 0)
        return QEL_ERROR_INVALID_KEY_LEN;
    if (ctx->spa_data == nullptr)
        return QEL_ERROR_INVALID_DATA_ENCRYPT_TYPE_UNKNOWN;
    const int len = bounded_len(ctx->spa_data, QEL_MAX_SPA_DATA_SIZE);
    if (!is_valid_encoded_msg_len(len))
        return QEL_ERROR_INVALID_DATA_ENCRYPT_TYPE_UNKNOWN;
    if (len >= 400) {
        if (ctx->encryption_mode != QEL_ENC_MODE_ASYMMETRIC)
            return QEL_ERROR_INVALID_DATA_ENCRYPT_TYPE_UNKNOWN;
        ctx->encryption_type = QEL_ENCRYPTION_GPG;
        return QEL_ERROR_UNSUPPORTED_FEATURE;
    }
    ctx->encryption_type = QEL_ENCRYPTION_RIJNDAEL;
    if (dec_key_len > QEL_MAX_KEY_LEN)
        return QEL_ERROR_INVALID_KEY_LEN;
    if (!rijndael_mode_ok(ctx->encryption_mode))
        return QEL_ERROR_INVALID_DATA_ENCRYPT_MODE_VALIDFAIL;

    int rv;
    if (!ctx->added_salted_str && (rv = add_salted_str(ctx)) != 0)
        return rv;

    // B: at most 3/4 of a text below 1500 characters, plus the decoder's NUL.
    std::array<unsigned char, QEL_MAX_SPA_DATA_SIZE + 1> bin;
    const auto bin_cap = static_cast<std::size_t>(ctx->spa_data_len) + 1;
    if (bin_cap > bin.size())
        return QEL_ERROR_INVALID_DATA_ENCRYPT_TYPE_UNKNOWN;
    std::memset(bin.data(), 0, bin_cap);
    qel::checked_wipe_guard bin_guard(bin.data(), bin_cap);
    const int bin_len = b64_decode(ctx->spa_data, bin.data());
    if (bin_len < 0)
        return bin_guard.wipe_now() != 0 ? QEL_ERROR_ZERO_OUT_DATA
                                         : QEL_ERROR_INVALID_DATA_ENCRYPT_CIPHERLEN_DECODEFAIL;
    // The salt and at least one cipher block must be there; anything
    // shorter cannot be a message (and would underrun the padding check).
    if (bin_len % RIJNDAEL_BLOCK_SIZE != 0 || bin_len < 2 * RIJNDAEL_BLOCK_SIZE)
        return bin_guard.wipe_now() != 0 ? QEL_ERROR_ZERO_OUT_DATA
                                         : QEL_ERROR_INVALID_DATA_ENCRYPT_CIPHERLEN_VALIDFAIL;

    int wiped = zero_free(ctx->encoded_data, ctx->encoded_data_len);
    ctx->encoded_data_len = 0;
    ctx->encoded_data = static_cast<char *>(std::calloc(static_cast<std::size_t>(bin_len), 1));
    if (ctx->encoded_data == nullptr)
        return QEL_ERROR_OUT_OF_MEMORY;

    const int m =
        rij_decrypt(bin.data(), bin_len, dec_key, dec_key_len,
                    reinterpret_cast<unsigned char *>(ctx->encoded_data), ctx->encryption_mode);
    // Until the length is known the whole buffer counts as plaintext.
    ctx->encoded_data_len = m > 0 ? m : 0;
    if (bin_guard.wipe_now() != 0)
        wiped = QEL_ERROR_ZERO_OUT_DATA;

    if (m <= 0 || m < bin_len - 2 * RIJNDAEL_BLOCK_SIZE)
        return QEL_ERROR_DECRYPTED_SIZE;
    if (!is_valid_encoded_msg_len(m))
        return QEL_ERROR_INVALID_DATA_DECODE_MSGLEN_VALIDFAIL;
    if (wiped != 0)
        return wiped;

    for (int i = 0; i < QEL_RAND_VAL_SIZE; ++i)
        if (ctx->encoded_data[i] < '0' || ctx->encoded_data[i] > '9')
            return QEL_ERROR_DECRYPTION_FAILED;
    if (ctx->encoded_data[QEL_RAND_VAL_SIZE] != ':')
        return QEL_ERROR_DECRYPTION_FAILED;

    return qel_decode_spa_data(ctx);
}
