// OpenSSL's EVP doing the same work as the library, kept in its own
// translation unit so its headers never meet the library's declarations.
#pragma once

#include <cstddef>

namespace ossl {

struct digest_runner;
// name as EVP knows it ("md5", "sha256", "sha3-256", ...).
digest_runner *digest_new(const char *name);
void digest_run(digest_runner *r, const unsigned char *in, std::size_t len, unsigned char *out);
void digest_free(digest_runner *r);

struct cipher_runner;
// mode: "ecb", "cbc", "cfb", "ofb", "ctr"; AES-256 without padding.
cipher_runner *cipher_new(const char *mode, bool encrypt, const unsigned char *key);
// Re-keys the IV and processes len bytes (whole blocks).
void cipher_run(cipher_runner *r, const unsigned char *iv, const unsigned char *in, int len,
                unsigned char *out);
void cipher_free(cipher_runner *r);

} // namespace ossl
