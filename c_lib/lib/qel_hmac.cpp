// HMAC over the encrypted text, finalisation of a message into its wire
// text, and the opening of a received one (HMAC check before decryption).
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base64.h"
#include "digest.h"
#include "hmac.h"
#include "qel.h"
#include "qel_context.h"
#include "qel_util.h"

namespace {

// The key and pad buffers are sized for the largest block in the table. The SHA3-256 rate of 136
// bytes exceeds the 128-byte SHA-384 and SHA-512 blocks.
constexpr int MAX_BLOCK = SHA3_256_RATE_BYTES; // largest block of all seven
// 64 bytes, the longest output of the seven digests (SHA3-512 ties with it). It sizes the
// inner-digest and raw-HMAC buffers.
constexpr int MAX_DIGEST = SHA512_DIGEST_LEN;
// Messages up to this size are hashed from a stack buffer; the library's own
// texts always fit (they stay below 1500 characters).
constexpr std::size_t STACK_MSG_MAX = 2048;

using digest_fn = void (*)(unsigned char *out, const unsigned char *in, std::size_t len);

// Pairs a digest function with its block (or sponge rate) in bytes, which sets the key padding,
// and with its output length.
struct hmac_algo {
    digest_fn digest;
    int block;
    int out_len;
};

// These wrappers bring every digest to one signature. The MD5, SHA-1 and SHA-3 functions take an
// unsigned length, so size_t is narrowed on the way in.
void d_md5(unsigned char *o, const unsigned char *i, std::size_t n)
{
    md5(o, i, static_cast<unsigned>(n));
}
void d_sha1(unsigned char *o, const unsigned char *i, std::size_t n)
{
    sha1(o, i, static_cast<unsigned>(n));
}
void d_sha256(unsigned char *o, const unsigned char *i, std::size_t n) { sha256(o, i, n); }
void d_sha384(unsigned char *o, const unsigned char *i, std::size_t n) { sha384(o, i, n); }
void d_sha512(unsigned char *o, const unsigned char *i, std::size_t n) { sha512(o, i, n); }
void d_sha3_256(unsigned char *o, const unsigned char *i, std::size_t n)
{
    FIPS202_SHA3_256(i, static_cast<unsigned>(n), o);
}
void d_sha3_512(unsigned char *o, const unsigned char *i, std::size_t n)
{
    FIPS202_SHA3_512(i, static_cast<unsigned>(n), o);
}

// The table is indexed by HMAC type value. Position 0 has no digest function, so callers confirm a
// type in 1 to 7 before indexing. hmac_md5 and the other wrappers reach their entries through the
// QEL_HMAC_ constants.
constexpr hmac_algo algos[8] = {
    {nullptr, 0, 0},
    {d_md5, MD5_BLOCK_LEN, MD5_DIGEST_LEN},
    {d_sha1, SHA1_BLOCK_LEN, SHA1_DIGEST_LEN},
    {d_sha256, SHA256_BLOCK_LEN, SHA256_DIGEST_LEN},
    {d_sha384, SHA384_BLOCK_LEN, SHA384_DIGEST_LEN},
    {d_sha512, SHA512_BLOCK_LEN, SHA512_DIGEST_LEN},
    {d_sha3_256, SHA3_256_RATE_BYTES, SHA3_256_DIGEST_LEN},
    {d_sha3_512, SHA3_512_RATE_BYTES, SHA3_512_DIGEST_LEN},
};

// Indexed like algos, this holds the Base64 length of each HMAC. qel_verify_hmac uses it to cut a
// received HMAC off the end of a text.
constexpr int b64_lens[8] = {0,
                             MD5_B64_LEN,
                             SHA1_B64_LEN,
                             SHA256_B64_LEN,
                             SHA384_B64_LEN,
                             SHA512_B64_LEN,
                             SHA3_256_B64_LEN,
                             SHA3_512_B64_LEN};

// Lets unique_ptr release hmac_generic's heap fallback buffer on every return path.
struct free_deleter {
    void operator()(unsigned char *p) const { std::free(p); }
};

// Hashes twice over one buffer. The inner digest covers K0 xored with 0x36 bytes, followed by the
// message. The outer digest covers K0 xored with 0x5c bytes, followed by the inner digest. out
// must hold a.out_len bytes. The only failure is an out-of-memory error when a large message needs
// a heap buffer.
int hmac_generic(const hmac_algo &a, const char *msg, std::uint32_t msg_len, unsigned char *out,
                 const char *key, int key_len)
{
    const auto block = static_cast<std::size_t>(a.block);
    const auto len = static_cast<std::size_t>(msg_len);

    // K0: the key, or its digest when longer than the block; zero-padded.
    std::array<unsigned char, MAX_BLOCK> k0;
    std::memset(k0.data(), 0, block);
    qel::checked_wipe_guard k0_guard(k0.data(), block);
    // A key of zero or negative length leaves K0 all zero. A key longer than the block is replaced
    // by its digest, with the remaining bytes left zero. For example, with SHA-256 (block 64,
    // output 32), a 100-byte key becomes 32 digest bytes plus 32 zeros, and a 20-byte key is
    // copied and followed by 44 zeros.
    if (key_len > 0) {
        if (static_cast<std::size_t>(key_len) > block)
            a.digest(k0.data(), reinterpret_cast<const unsigned char *>(key),
                     static_cast<std::size_t>(key_len));
        else
            std::memcpy(k0.data(), key, static_cast<std::size_t>(key_len));
    }

    // Inner input (K0 ^ ipad) || msg, assembled once.
    std::array<unsigned char, MAX_BLOCK + STACK_MSG_MAX> stack_buf;
    std::unique_ptr<unsigned char, free_deleter> heap_buf;
    unsigned char *buf = stack_buf.data();
    // Messages up to STACK_MSG_MAX fit after the block in stack_buf; longer ones get a heap buffer
    // of len + MAX_BLOCK bytes. Either buffer is also large enough for the outer pass, which needs
    // only block + out_len bytes.
    if (len > STACK_MSG_MAX) {
        heap_buf.reset(static_cast<unsigned char *>(std::calloc(len + MAX_BLOCK + 1, 1)));
        if (!heap_buf)
            return QEL_ERROR_OUT_OF_MEMORY;
        buf = heap_buf.get();
    }
    // Only the key-derived head of the buffer is secret.
    qel::checked_wipe_guard pad_guard(buf, block);
    for (std::size_t i = 0; i < block; ++i)
        buf[i] = k0[i] ^ 0x36;
    // The copy is skipped for an empty message, so a null msg with length 0 is accepted.
    if (len > 0)
        std::memcpy(buf + block, msg, len);
    std::array<unsigned char, MAX_DIGEST> inner;
    // Only the out_len bytes that the digest actually writes are wiped.
    qel::checked_wipe_guard inner_guard(inner.data(), static_cast<std::size_t>(a.out_len));
    a.digest(inner.data(), buf, block + len);

    // Outer: (K0 ^ opad) || inner.
    for (std::size_t i = 0; i < block; ++i)
        buf[i] = k0[i] ^ 0x5c;
    // The inner digest overwrites the start of the message area. Any message bytes beyond out_len
    // remain but are not hashed.
    std::memcpy(buf + block, inner.data(), static_cast<std::size_t>(a.out_len));
    a.digest(out, buf, block + static_cast<std::size_t>(a.out_len));
    return QEL_SUCCESS;
}

// Replaces spa_data with a new buffer holding len characters of src followed
// by the NUL-terminated extra (may be null); the old buffer is wiped first.
int replace_spa_data(qel_context *ctx, const char *src, int len, const char *extra)
{
    const std::size_t extra_len = extra ? std::strlen(extra) : 0;
    char *fresh = static_cast<char *>(std::malloc(static_cast<std::size_t>(len) + extra_len + 1));
    if (fresh == nullptr)
        return QEL_ERROR_OUT_OF_MEMORY;
    // src may be ctx->spa_data itself, as in qel_spa_data_final. Copying into fresh before
    // zero_free releases the old buffer is what makes that call work.
    std::memcpy(fresh, src, static_cast<std::size_t>(len));
    if (extra_len)
        std::memcpy(fresh + len, extra, extra_len);
    fresh[static_cast<std::size_t>(len) + extra_len] = '\0';
    // The new text is installed whatever the wipe result. That result is the only error reported
    // after allocation succeeds.
    const int wiped = zero_free(ctx->spa_data, ctx->spa_data_len);
    ctx->spa_data = fresh;
    ctx->spa_data_len = len + static_cast<int>(extra_len);
    return wiped;
}

} // namespace

// Yields 0 for types outside 1 to 7. Otherwise it returns the raw digest length from the table.
int hmac_raw_len(int t) { return t >= 1 && t <= 7 ? algos[t].out_len : 0; }
int hmac_b64_len(int t) { return t >= 1 && t <= 7 ? b64_lens[t] : 0; }

// Each fixed-algorithm wrapper needs h to hold that digest's full output length.
int hmac_md5(const char *m, std::uint32_t n, unsigned char *h, const char *k, int kl)
{
    return hmac_generic(algos[QEL_HMAC_MD5], m, n, h, k, kl);
}
int hmac_sha1(const char *m, std::uint32_t n, unsigned char *h, const char *k, int kl)
{
    return hmac_generic(algos[QEL_HMAC_SHA1], m, n, h, k, kl);
}
int hmac_sha256(const char *m, std::uint32_t n, unsigned char *h, const char *k, int kl)
{
    return hmac_generic(algos[QEL_HMAC_SHA256], m, n, h, k, kl);
}
int hmac_sha384(const char *m, std::uint32_t n, unsigned char *h, const char *k, int kl)
{
    return hmac_generic(algos[QEL_HMAC_SHA384], m, n, h, k, kl);
}
int hmac_sha512(const char *m, std::uint32_t n, unsigned char *h, const char *k, int kl)
{
    return hmac_generic(algos[QEL_HMAC_SHA512], m, n, h, k, kl);
}
int hmac_sha3_256(const char *m, std::uint32_t n, unsigned char *h, const char *k, int kl)
{
    return hmac_generic(algos[QEL_HMAC_SHA3_256], m, n, h, k, kl);
}
int hmac_sha3_512(const char *m, std::uint32_t n, unsigned char *h, const char *k, int kl)
{
    return hmac_generic(algos[QEL_HMAC_SHA3_512], m, n, h, k, kl);
}

// Computes the HMAC of the whole current spa_data with the context's type, Base64-encodes it, and
// stores the text in ctx->hmac. spa_data must already hold the encrypted text, or the received
// text being checked. The key length must lie between 0 and QEL_MAX_HMAC_KEY_LEN; the unsigned
// cast turns a negative length into a huge value, which is refused.
int qel_set_spa_hmac(qel_ctx_t ctx, const char *hmac_key, int hmac_key_len)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (hmac_key == nullptr)
        return QEL_ERROR_INVALID_DATA;
    if (static_cast<unsigned>(hmac_key_len) > static_cast<unsigned>(QEL_MAX_HMAC_KEY_LEN))
        return QEL_ERROR_INVALID_HMAC_KEY_LEN;
    if (ctx->hmac_type < 1 || ctx->hmac_type > 7)
        return QEL_ERROR_UNKNOWN;
    if (ctx->spa_data == nullptr)
        return QEL_ERROR_NO_ENCODED_DATA;

    std::array<unsigned char, MAX_DIGEST> raw{};
    const int rv = hmac_generic(algos[ctx->hmac_type], ctx->spa_data,
                                static_cast<std::uint32_t>(ctx->spa_data_len), raw.data(), hmac_key,
                                hmac_key_len);
    if (rv != 0)
        return rv;
    // Sized for the longest digest: (64 + 2) / 3 = 22 groups of 4 characters gives 88 characters,
    // plus the NUL.
    std::array<char, 4 * ((MAX_DIGEST + 2) / 3) + 1> b64{};
    b64_encode(raw.data(), b64.data(), algos[ctx->hmac_type].out_len);
    // The stored HMAC text therefore ends without '=' padding.
    strip_b64_eq(b64.data());

    // As in qel_set_spa_data, a nonzero return after a successful store reports only the failed
    // wipe of the previous HMAC.
    const int wiped = zero_free(ctx->hmac, ctx->hmac_len);
    ctx->hmac = nullptr;
    ctx->hmac_len = 0;
    const int len = static_cast<int>(std::strlen(b64.data()));
    const int st = store_text_n(&ctx->hmac, b64.data(), static_cast<std::size_t>(len));
    if (st != 0)
        return st;
    ctx->hmac_len = len;
    return wiped;
}

// Encrypts first and then, unless the HMAC type is unknown, computes the HMAC over the encrypted
// text and appends it. The HMAC must be computed before it is appended, so this order cannot
// change. The HMAC key is checked only when an HMAC is wanted.
int qel_spa_data_final(qel_ctx_t ctx, const char *enc_key, int enc_key_len, const char *hmac_key,
                       int hmac_key_len)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (enc_key_len < 0)
        return QEL_ERROR_INVALID_KEY_LEN;
    int rv = qel_encrypt_spa_data(ctx, enc_key, enc_key_len);
    if (rv != 0)
        return rv;
    if (ctx->hmac_type == QEL_HMAC_UNKNOWN)
        return QEL_SUCCESS;
    if (hmac_key_len < 0 || hmac_key == nullptr)
        return QEL_ERROR_INVALID_KEY_LEN;
    if ((rv = qel_set_spa_hmac(ctx, hmac_key, hmac_key_len)) != 0)
        return rv;
    // Appends the HMAC text to spa_data, which is passed as its own source.
    return replace_spa_data(ctx, ctx->spa_data, ctx->spa_data_len, ctx->hmac);
}

// Hands back the wire text: spa_data minus its fixed head, including any appended HMAC. No copy is
// made, so the pointer dies when spa_data is replaced or the context is destroyed.
int qel_get_spa_data(qel_ctx_t ctx, const char **spa_data)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (spa_data == nullptr)
        return QEL_ERROR_INVALID_DATA;
    if (ctx->spa_data == nullptr ||
        !is_valid_encoded_msg_len(bounded_len(ctx->spa_data, QEL_MAX_SPA_DATA_SIZE)))
        return QEL_ERROR_NO_ENCODED_DATA;
    // The head is skipped by position; the length check above keeps the
    // pointer inside the text.
    if (ctx->encryption_type == QEL_ENCRYPTION_RIJNDAEL)
        *spa_data = ctx->spa_data + QEL_SALTED_HEAD_LEN;
    else if (ctx->encryption_type == QEL_ENCRYPTION_GPG)
        *spa_data = ctx->spa_data + QEL_GPG_HEAD_LEN;
    else
        *spa_data = ctx->spa_data;
    return QEL_SUCCESS;
}

// Splits the last hlen characters off as the received HMAC. The rest is rebuilt as the head plus
// the body, and the HMAC is recomputed over that rebuilt text and compared in constant time. For
// example, a 200-character text with a 43-character HMAC leaves a 157-character body. If that body
// is Base64 and lacks the head, spa_data becomes the head followed by those 157 characters.
int qel_verify_hmac(qel_ctx_t ctx, const char *hmac_key, int hmac_key_len)
{
    if (!ctx_ok(ctx))
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;
    if (hmac_key == nullptr)
        return QEL_ERROR_INVALID_DATA;
    // The stored spa_data_len is used here, not a fresh count of the text.
    if (ctx->spa_data == nullptr || !is_valid_encoded_msg_len(ctx->spa_data_len))
        return QEL_ERROR_INVALID_DATA_HMAC_MSGLEN_VALIDFAIL;
    if (static_cast<unsigned>(hmac_key_len) > static_cast<unsigned>(QEL_MAX_HMAC_KEY_LEN))
        return QEL_ERROR_INVALID_HMAC_KEY_LEN;
    if (ctx->hmac_type < 1 || ctx->hmac_type > 7)
        return QEL_ERROR_UNSUPPORTED_HMAC_MODE;

    // Nothing in the text marks where the HMAC begins: its length comes
    // from the receiver's own configured type.
    const int hlen = b64_lens[ctx->hmac_type];
    const int body_len = ctx->spa_data_len - hlen;
    // The body left after removing the HMAC must be longer than 35 characters.
    if (body_len <= 35)
        return QEL_ERROR_INVALID_DATA_HMAC_ENCMSGLEN_VALIDFAIL;

    std::array<char, SHA512_B64_LEN + 1> received{};
    qel::checked_wipe_guard received_guard(received.data(), received.size());
    // The received HMAC is copied out now because the buffer holding it is wiped and replaced
    // below.
    std::memcpy(received.data(), ctx->spa_data + body_len, static_cast<std::size_t>(hlen));

    // The HMAC comes off and, unless it is already there, the head goes back
    // in front: one new buffer for both steps. A text that is not Base64
    // keeps no HMAC and gets no head (47).
    const bool gpg = ctx->encryption_mode == QEL_ENC_MODE_ASYMMETRIC;
    // The head follows encryption_mode, where the asymmetric mode selects the GPG head, and not
    // encryption_type.
    const char *head = gpg ? QEL_GPG_HEAD : QEL_SALTED_HEAD;
    const int head_len = gpg ? QEL_GPG_HEAD_LEN : QEL_SALTED_HEAD_LEN;
    int *head_flag = gpg ? &ctx->added_gpg_prefix : &ctx->added_salted_str;
    int rv = 0;
    // head_flag records that this context already prefixed its head, so a later call does not add
    // it again.
    bool add = *head_flag == 0;
    // For a body that is not Base64, the error is kept, but spa_data is still rebuilt without the
    // HMAC before returning.
    if (add && !is_base64(ctx->spa_data, static_cast<unsigned short>(body_len))) {
        rv = QEL_ERROR_INVALID_DATA_ENCODE_NOTBASE64;
        add = false;
    } else if (add && body_len >= head_len &&
               constant_runtime_cmp(ctx->spa_data, head, head_len) == 0) {
        add = false;
    }
    const int prefix = add ? head_len : 0;
    char *fresh = static_cast<char *>(std::malloc(static_cast<std::size_t>(prefix + body_len) + 1));
    if (fresh == nullptr)
        return QEL_ERROR_OUT_OF_MEMORY;
    std::memcpy(fresh, head, static_cast<std::size_t>(prefix));
    std::memcpy(fresh + prefix, ctx->spa_data, static_cast<std::size_t>(body_len));
    fresh[prefix + body_len] = '\0';
    const int wiped = zero_free(ctx->spa_data, ctx->spa_data_len);
    ctx->spa_data = fresh;
    ctx->spa_data_len = prefix + body_len;
    if (add)
        *head_flag = 1;
    // When both the wipe and the Base64 check failed, the wipe error is the one reported.
    if (rv != 0)
        return wiped != 0 ? wiped : rv;

    ctx->state |= QEL_STATE_HMAC_TYPE_CHANGED;
    // This replaces ctx->hmac with the expected value computed over the rebuilt text.
    if ((rv = qel_set_spa_hmac(ctx, hmac_key, hmac_key_len)) != 0)
        return rv;
    // Exactly hlen characters are compared in constant time.
    if (constant_runtime_cmp(received.data(), ctx->hmac, hlen) != 0)
        return QEL_ERROR_INVALID_DATA_HMAC_COMPAREFAIL;
    // wipe_now clears the received copy early so that its result can be reported here.
    if (received_guard.wipe_now() != 0 || wiped != 0)
        return QEL_ERROR_ZERO_OUT_DATA;
    return QEL_SUCCESS;
}

// The steps run in this order: length check and copy, encryption mode, HMAC type, HMAC check, and
// decryption. A text that fails the HMAC is therefore never decrypted. The HMAC check runs only
// when a key of nonzero length is given, and decryption only when dec_key is not null.
int qel_new_with_data(qel_ctx_t *r_ctx, const char *enc_msg, const char *dec_key, int dec_key_len,
                      int encryption_mode, const char *hmac_key, int hmac_key_len, short hmac_type)
{
    if (enc_msg == nullptr)
        return QEL_ERROR_INVALID_DATA_FUNCS_NEW_ENCMSG_MISSING;
    if (dec_key_len < 0 || hmac_key_len < 0)
        return QEL_ERROR_INVALID_KEY_LEN;
    if (r_ctx == nullptr)
        return QEL_ERROR_INVALID_DATA;
    // The context is allocated before the length check and freed directly on the early failures,
    // since nothing else has been stored in it yet.
    auto *ctx = static_cast<qel_context *>(std::calloc(1, sizeof(qel_context)));
    if (ctx == nullptr)
        return QEL_ERROR_OUT_OF_MEMORY;
    const int len = bounded_len(enc_msg, QEL_MAX_SPA_DATA_SIZE);
    if (!is_valid_encoded_msg_len(len)) {
        std::free(ctx);
        return QEL_ERROR_INVALID_DATA_FUNCS_NEW_MSGLEN_VALIDFAIL;
    }
    if (store_text_n(&ctx->spa_data, enc_msg, static_cast<std::size_t>(len)) != 0) {
        std::free(ctx);
        return QEL_ERROR_OUT_OF_MEMORY;
    }
    ctx->spa_data_len = len;

    // The marker is set only after the text is stored and before the setters, each of which needs
    // the context to pass ctx_ok.
    ctx->init_marker = QEL_CTX_INITIALIZED;
    int rv = qel_set_spa_encryption_mode(ctx, encryption_mode);
    if (rv == 0)
        rv = qel_set_spa_hmac_type(ctx, hmac_type);
    // Without a key, the HMAC check is skipped silently, even when hmac_type names an algorithm.
    if (rv == 0 && hmac_key_len != 0 && hmac_key != nullptr)
        rv = qel_verify_hmac(ctx, hmac_key, hmac_key_len);
    if (rv != 0) {
        qel_destroy(ctx);
        return rv;
    }
    ctx->state |= QEL_STATE_INITIALIZED;

    // On a decryption failure, *r_ctx is set to null. The earlier failures leave it as it was. In
    // both cases qel_destroy wipes the copied text.
    if (dec_key != nullptr && (rv = qel_decrypt_spa_data(ctx, dec_key, dec_key_len)) != 0) {
        qel_destroy(ctx);
        *r_ctx = nullptr;
        return rv;
    }
    *r_ctx = ctx;
    return QEL_SUCCESS;
}
