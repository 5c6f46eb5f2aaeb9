/*
 * Computes reference results with OpenSSL: digests and HMACs chosen by a numeric type, Base64
 * without padding and its decoding, and decryption of messages in the salted layout, where bytes
 * 8..15 hold the salt and the ciphertext starts at byte 16. Both decryption entry points first
 * derive a 32-byte key and a 16-byte IV with derive, then pass the same message to run.
 * salted_decrypt leaves any padding in place. cbc_decrypt_padded has OpenSSL check the PKCS#7 tail
 * and strip it.
 */
#include "oracle.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace oracle {
namespace {

// Maps types 1..7 to an OpenSSL digest, in the order oracle.h lists them; any other type gives
// null.
const EVP_MD *md_of(int type)
{
    switch (type) {
    case 1: return EVP_md5();
    case 2: return EVP_sha1();
    case 3: return EVP_sha256();
    case 4: return EVP_sha384();
    case 5: return EVP_sha512();
    case 6: return EVP_sha3_256();
    case 7: return EVP_sha3_512();
    default: return nullptr;
    }
}

const EVP_CIPHER *cipher_of(const std::string &mode)
{
    if (mode == "ecb")
        return EVP_aes_256_ecb();
    if (mode == "cbc")
        return EVP_aes_256_cbc();
    if (mode == "cfb")
        return EVP_aes_256_cfb128();
    if (mode == "ofb")
        return EVP_aes_256_ofb();
    if (mode == "ctr")
        return EVP_aes_256_ctr();
    return nullptr;
}

// The message needs at least 16 bytes: an 8-byte prefix, then the 8-byte salt at offset 8.
// EVP_BytesToKey with MD5 and one round fills the key and the IV, and returns the key length, so
// any result other than 32 counts as failure.
bool derive(const EVP_CIPHER *c, const std::string &key, const bytes &msg, unsigned char *k,
            unsigned char *iv)
{
    if (msg.size() < 16)
        return false;
    return EVP_BytesToKey(c, EVP_md5(), msg.data() + 8,
                          reinterpret_cast<const unsigned char *>(key.data()),
                          static_cast<int>(key.size()), 1, k, iv) == 32;
}

// Decrypts everything after the 16-byte header. out gets 32 bytes more than the input, which
// leaves room for a final block. If any step fails, out ends empty. With pad set, a bad PKCS#7
// tail makes the final call fail.
bool run(const EVP_CIPHER *c, const unsigned char *k, const unsigned char *iv, bool pad,
         const bytes &msg, bytes &out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    out.assign(msg.size() + 32, 0);
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, c, nullptr, k, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
              EVP_DecryptUpdate(ctx, out.data(), &n1, msg.data() + 16,
                                static_cast<int>(msg.size() - 16)) == 1 &&
              EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<std::size_t>(n1 + n2) : 0);
    return ok;
}

} // namespace

bytes hmac(int type, const std::string &key, const std::string &msg)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(md_of(type), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(msg.data()), msg.size(), out, &len);
    return bytes(out, out + len);
}

bytes digest(int type, const std::string &msg)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(msg.data(), msg.size(), out, &len, md_of(type), nullptr);
    return bytes(out, out + len);
}

std::string b64_nopad(const bytes &data)
{
    // Four characters for each started 3-byte group, plus one for the NUL that EVP_EncodeBlock
    // writes. For example, 5 bytes give 4*((5+2)/3)+1 = 9. The string is then cut to the n
    // characters written, and trailing '=' are dropped.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    return out;
}

bytes b64_decode(const std::string &text)
{
    std::string t = text;
    // Padding is restored to a multiple of 4, so "YWI" becomes "YWI=". EVP_DecodeBlock counts each
    // padded position as a zero byte, so the '=' count is subtracted at the end: "YWI=" decodes to
    // 3 bytes, less 1, which gives 2. An empty text gives an empty result.
    while (t.size() % 4 != 0)
        t += '=';
    bytes out(t.size(), 0);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(t.data()),
                                  static_cast<int>(t.size()));
    if (n < 0)
        return {};
    std::size_t pad = 0;
    for (std::size_t i = t.size(); i > 0 && t[i - 1] == '='; --i)
        ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

bytes salted_decrypt(const std::string &mode, const std::string &key, const bytes &salted_message)
{
    const EVP_CIPHER *c = cipher_of(mode);
    unsigned char k[32], iv[16];
    bytes out;
    if (c == nullptr || !derive(c, key, salted_message, k, iv))
        return out;
    // The result of run is not checked; a failure shows up as an empty output.
    run(c, k, iv, false, salted_message, out);
    return out;
}

bool cbc_decrypt_padded(const std::string &key, const bytes &salted_message, std::string &plaintext)
{
    unsigned char k[32], iv[16];
    bytes out;
    // The plaintext is written only on success, so when this returns false the caller's string
    // keeps its old contents.
    if (!derive(EVP_aes_256_cbc(), key, salted_message, k, iv) ||
        !run(EVP_aes_256_cbc(), k, iv, true, salted_message, out))
        return false;
    plaintext.assign(out.begin(), out.end());
    return true;
}

} // namespace oracle
