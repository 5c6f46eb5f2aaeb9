// Digests as Base64 text without '=' padding, by function or by digest type.
#include "digest.h"

#include "base64.h"
#include "qel.h"
#include "qel_util.h"

namespace {

// Encode the raw digest into out (which holds the padded text and its NUL),
// then cut the padding. The raw digest on the stack is wiped: it may be a
// digest over secret data.
template <int DigestLen, typename Fn>
void to_base64(char *out, Fn &&compute)
{
    // Sized at compile time from DigestLen; compute must fill exactly that many bytes, which each
    // wrapper's digest call does with the matching *_DIGEST_LEN.
    unsigned char raw[DigestLen];
    compute(raw);
    // Writes the padded text and its NUL. For example, 16 MD5 bytes become 24 characters plus NUL,
    // the 25 bytes of MD5_B64_BUF_LEN; cutting the two '=' leaves MD5_B64_LEN, 22.
    b64_encode(raw, out, DigestLen);
    strip_b64_eq(out);
    // The wipe comes only after the encoding, which still reads raw.
    qel::secure_clear(raw, sizeof raw);
}

} // namespace

void md5_base64(char *out, const void *in, std::size_t len)
{
    // md5 takes an unsigned int, so only the low 32 bits of len reach it. The SHA-1 and SHA3
    // wrappers narrow the same way, while the SHA-2 wrappers pass the full size_t.
    to_base64<MD5_DIGEST_LEN>(out,
                              [&](unsigned char *r) { md5(r, in, static_cast<unsigned>(len)); });
}
void sha1_base64(char *out, const void *in, std::size_t len)
{
    to_base64<SHA1_DIGEST_LEN>(out,
                               [&](unsigned char *r) { sha1(r, in, static_cast<unsigned>(len)); });
}
void sha256_base64(char *out, const void *in, std::size_t len)
{
    to_base64<SHA256_DIGEST_LEN>(out, [&](unsigned char *r) { sha256(r, in, len); });
}
void sha384_base64(char *out, const void *in, std::size_t len)
{
    to_base64<SHA384_DIGEST_LEN>(out, [&](unsigned char *r) { sha384(r, in, len); });
}
void sha512_base64(char *out, const void *in, std::size_t len)
{
    to_base64<SHA512_DIGEST_LEN>(out, [&](unsigned char *r) { sha512(r, in, len); });
}
void sha3_256_base64(char *out, const void *in, std::size_t len)
{
    to_base64<SHA3_256_DIGEST_LEN>(
        out, [&](unsigned char *r) { sha3_256(r, in, static_cast<unsigned>(len)); });
}
void sha3_512_base64(char *out, const void *in, std::size_t len)
{
    to_base64<SHA3_512_DIGEST_LEN>(
        out, [&](unsigned char *r) { sha3_512(r, in, static_cast<unsigned>(len)); });
}

// Only a table lookup, with no hashing; QEL_DIGEST_UNKNOWN (0) and anything outside 1..7 give 0.
int digest_b64_len(int type)
{
    switch (type) {
    case QEL_DIGEST_MD5: return MD5_B64_LEN;
    case QEL_DIGEST_SHA1: return SHA1_B64_LEN;
    case QEL_DIGEST_SHA256: return SHA256_B64_LEN;
    case QEL_DIGEST_SHA384: return SHA384_B64_LEN;
    case QEL_DIGEST_SHA512: return SHA512_B64_LEN;
    case QEL_DIGEST_SHA3_256: return SHA3_256_B64_LEN;
    case QEL_DIGEST_SHA3_512: return SHA3_512_B64_LEN;
    default: return 0;
    }
}

// len widens to the wrappers' size_t. out must fit the largest buffer of any type, 89 bytes for
// SHA-512 and SHA3-512.
int digest_b64_by_type(int type, char *out, const unsigned char *in, unsigned len)
{
    switch (type) {
    case QEL_DIGEST_MD5: md5_base64(out, in, len); break;
    case QEL_DIGEST_SHA1: sha1_base64(out, in, len); break;
    case QEL_DIGEST_SHA256: sha256_base64(out, in, len); break;
    case QEL_DIGEST_SHA384: sha384_base64(out, in, len); break;
    case QEL_DIGEST_SHA512: sha512_base64(out, in, len); break;
    case QEL_DIGEST_SHA3_256: sha3_256_base64(out, in, len); break;
    case QEL_DIGEST_SHA3_512: sha3_512_base64(out, in, len); break;
    // An unknown type returns before out is touched, so out keeps whatever it held.
    default: return -1;
    }
    // The length comes from the table rather than from out; it equals the length of the text the
    // wrapper just wrote.
    return digest_b64_len(type);
}
