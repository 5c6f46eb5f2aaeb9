// OpenSSL as an independent check of the library's results.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace oracle {

using bytes = std::vector<unsigned char>;

// hmac type 1..7: md5, sha1, sha256, sha384, sha512, sha3-256, sha3-512.
bytes hmac(int type, const std::string &key, const std::string &msg);
// digest type 1..7 in the same order.
bytes digest(int type, const std::string &msg);

// Base64 without '=' padding.
std::string b64_nopad(const bytes &data);
// Base64 decode of text with or without padding; empty on failure.
bytes b64_decode(const std::string &text);

// The salted format of OpenSSL's command-line tool: EVP_BytesToKey with MD5
// and one iteration over key || salt for AES-256; then decrypts the
// ciphertext in the given mode ("ecb", "cbc", "cfb", "ofb", "ctr") without
// removing any padding. Returns the raw plaintext.
bytes salted_decrypt(const std::string &mode, const std::string &key, const bytes &salted_message);

// Full openssl-enc style decryption of a CBC message with PKCS#7 padding
// removed by OpenSSL itself; false when OpenSSL refuses it.
bool cbc_decrypt_padded(const std::string &key, const bytes &salted_message,
                        std::string &plaintext);

} // namespace oracle
