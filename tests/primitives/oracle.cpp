/*
 * Computes reference results with OpenSSL's EVP interface, so the primitive tests can compare the
 * library against an independent implementation. Each function looks its algorithm up by name and
 * throws std::runtime_error when the name is unknown or an EVP call fails. Digests use the
 * one-shot EVP_Digest, XOF output uses an init-update-final sequence, AES runs through a cipher
 * context with padding off, and Base64 comes from EVP's block encoder. Every result is returned in
 * a freshly sized buffer.
 */
#include "oracle.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace oracle {

bytes digest(const std::string &name, const unsigned char *data, std::size_t len)
{
    const EVP_MD *md = EVP_get_digestbyname(name.c_str());
    if (md == nullptr)
        throw std::runtime_error("no digest " + name);
    // Sized for the largest EVP digest, then shrunk to the length EVP reports: 32 bytes for
    // "sha256", 64 for "sha512".
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    static const unsigned char empty = 0;
    // For empty input EVP gets a pointer to a static byte, so a caller passing nullptr with length
    // 0 never hands EVP a null pointer.
    if (EVP_Digest(len ? data : &empty, len, out.data(), &n, md, nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    out.resize(n);
    return out;
}

bytes xof(const std::string &name, const unsigned char *data, std::size_t len, std::size_t out_len)
{
    const EVP_MD *md = EVP_get_digestbyname(name.c_str());
    if (md == nullptr)
        throw std::runtime_error("no digest " + name);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bytes out(out_len);
    static const unsigned char empty = 0;
    const bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, len ? data : &empty, len) == 1 &&
                    EVP_DigestFinalXOF(ctx, out.data(), out_len) == 1;
    // The context is freed before ok is tested, so the throwing path releases it too.
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("EVP XOF failed");
    return out;
}

static const EVP_CIPHER *aes_cipher(const std::string &mode, std::size_t key_len)
{
    // The name is built from the key length in bits: a 16-byte key with mode "cbc" gives
    // "aes-128-cbc".
    const std::string name = "aes-" + std::to_string(key_len * 8) + "-" + mode;
    const EVP_CIPHER *c = EVP_get_cipherbyname(name.c_str());
    if (c == nullptr)
        throw std::runtime_error("no cipher " + name);
    return c;
}

bytes aes(const std::string &mode, bool encrypt, const bytes &key, const bytes &iv,
          const bytes &data)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // 32 spare bytes cover whatever update and final write; with padding off and whole blocks the
    // final adds 0, and the resize keeps n1 + n2.
    bytes out(data.size() + 32);
    int n1 = 0, n2 = 0;
    // An empty IV passes null, as ECB takes none.
    const bool ok =
        EVP_CipherInit_ex(ctx, aes_cipher(mode, key.size()), nullptr, key.data(),
                          iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("EVP cipher failed");
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

std::string base64(const unsigned char *data, std::size_t len)
{
    // Four characters per 3-byte group, rounded up, plus one for the NUL EVP_EncodeBlock writes.
    // Five bytes give 4*((5+2)/3)+1 = 9. The resize to n drops that NUL.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(len));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace oracle
