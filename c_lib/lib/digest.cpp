// Digests as Base64 text without '=' padding.
#include "digest.h"

#include "base64.h"
#include "qel_util.h"

namespace {

// Encode the raw digest into out (which holds the padded text and its NUL),
// then cut the padding. The raw digest on the stack is wiped: it may be a
// digest over secret data.
template <int DigestLen, typename Fn>
void to_base64(char *out, Fn &&compute)
{
    unsigned char raw[DigestLen];
    compute(raw);
    b64_encode(raw, out, DigestLen);
    strip_b64_eq(out);
    qel::secure_clear(raw, sizeof raw);
}

} // namespace

void md5_base64(char *out, const void *in, std::size_t len)
{
    to_base64<MD5_DIGEST_LEN>(out, [&](unsigned char *r) { md5(r, in, static_cast<unsigned>(len)); });
}
void sha1_base64(char *out, const void *in, std::size_t len)
{
    to_base64<SHA1_DIGEST_LEN>(out, [&](unsigned char *r) { sha1(r, in, static_cast<unsigned>(len)); });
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
    to_base64<SHA3_256_DIGEST_LEN>(out, [&](unsigned char *r) { sha3_256(r, in, static_cast<unsigned>(len)); });
}
void sha3_512_base64(char *out, const void *in, std::size_t len)
{
    to_base64<SHA3_512_DIGEST_LEN>(out, [&](unsigned char *r) { sha3_512(r, in, static_cast<unsigned>(len)); });
}
