/*
 * Runs OpenSSL EVP digests and AES-256 ciphers through two opaque runner structs. The new
 * functions fetch the algorithm and create the context once, aborting if either fails; the run
 * functions reuse both on every call; the free functions release context, then algorithm, then the
 * runner.
 */
#include "openssl_side.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <string>

namespace ossl {

struct digest_runner {
    EVP_MD *md;
    EVP_MD_CTX *ctx;
};

digest_runner *digest_new(const char *name)
{
    auto *r = new digest_runner;
    // Fetched once, as a caller hashing many messages would.
    r->md = EVP_MD_fetch(nullptr, name, nullptr);
    r->ctx = EVP_MD_CTX_new();
    // A failed fetch or allocation ends the process rather than returning null.
    if (r->md == nullptr || r->ctx == nullptr)
        std::abort();
    return r;
}

void digest_run(digest_runner *r, const unsigned char *in, std::size_t len, unsigned char *out)
{
    unsigned int n = 0;
    // Re-initialising with the fetched md resets the context, so one ctx serves every run.
    EVP_DigestInit_ex(r->ctx, r->md, nullptr);
    EVP_DigestUpdate(r->ctx, in, len);
    EVP_DigestFinal_ex(r->ctx, out, &n);
}

void digest_free(digest_runner *r)
{
    EVP_MD_CTX_free(r->ctx);
    EVP_MD_free(r->md);
    delete r;
}

struct cipher_runner {
    EVP_CIPHER *cipher;
    EVP_CIPHER_CTX *ctx;
};

cipher_runner *cipher_new(const char *mode, bool encrypt, const unsigned char *key)
{
    auto *r = new cipher_runner;
    const std::string name = std::string("aes-256-") + mode;
    r->cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    r->ctx = EVP_CIPHER_CTX_new();
    if (r->cipher == nullptr || r->ctx == nullptr ||
        EVP_CipherInit_ex(r->ctx, r->cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1)
        std::abort();
    // With padding off, EVP_CipherUpdate emits all output for whole-block lengths and no Final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(r->ctx, 0);
    return r;
}

void cipher_run(cipher_runner *r, const unsigned char *iv, const unsigned char *in, int len,
                unsigned char *out)
{
    int n = 0;
    // Key schedule kept, IV reset: the same work as one block_encrypt call.
    EVP_CipherInit_ex(r->ctx, nullptr, nullptr, nullptr, iv, -1);
    EVP_CipherUpdate(r->ctx, out, &n, in, len);
}

void cipher_free(cipher_runner *r)
{
    EVP_CIPHER_CTX_free(r->ctx);
    EVP_CIPHER_free(r->cipher);
    delete r;
}

} // namespace ossl
