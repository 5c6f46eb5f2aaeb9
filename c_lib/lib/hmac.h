// HMAC (RFC 2104) over the library's digests. Each writes the raw HMAC of
// msg_len bytes of msg with a key of any length (a key longer than the
// digest's block is first replaced by its digest) and returns 0, or 2 when
// the working buffer cannot be had.
#pragma once

#include <cstdint>

int hmac_md5(const char *msg, std::uint32_t msg_len, unsigned char *hmac, const char *hmac_key,
             int hmac_key_len);
int hmac_sha1(const char *msg, std::uint32_t msg_len, unsigned char *hmac, const char *hmac_key,
              int hmac_key_len);
int hmac_sha256(const char *msg, std::uint32_t msg_len, unsigned char *hmac, const char *hmac_key,
                int hmac_key_len);
int hmac_sha384(const char *msg, std::uint32_t msg_len, unsigned char *hmac, const char *hmac_key,
                int hmac_key_len);
int hmac_sha512(const char *msg, std::uint32_t msg_len, unsigned char *hmac, const char *hmac_key,
                int hmac_key_len);
int hmac_sha3_256(const char *msg, std::uint32_t msg_len, unsigned char *hmac, const char *hmac_key,
                  int hmac_key_len);
int hmac_sha3_512(const char *msg, std::uint32_t msg_len, unsigned char *hmac, const char *hmac_key,
                  int hmac_key_len);

// Raw HMAC size and Base64 length (no '=') of an HMAC type 1..7; 0 otherwise.
int hmac_raw_len(int hmac_type);
int hmac_b64_len(int hmac_type);
