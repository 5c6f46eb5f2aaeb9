// OpenSSL as an independent oracle, behind an interface of its own so that
// its headers never meet the library's digest and cipher declarations.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace oracle {

using bytes = std::vector<unsigned char>;

// name: "md5", "sha1", "sha256", "sha384", "sha512", "sha3-256", "sha3-512".
bytes digest(const std::string &name, const unsigned char *data, std::size_t len);

// Extendable output ("shake128", "shake256") of out_len bytes.
bytes xof(const std::string &name, const unsigned char *data, std::size_t len, std::size_t out_len);

// AES in one of "ecb", "cbc", "cfb", "ofb", "ctr", no padding; key of 16,
// 24 or 32 bytes; data a whole number of blocks.
bytes aes(const std::string &mode, bool encrypt, const bytes &key, const bytes &iv,
          const bytes &data);

// Standard padded Base64 of data.
std::string base64(const unsigned char *data, std::size_t len);

} // namespace oracle
