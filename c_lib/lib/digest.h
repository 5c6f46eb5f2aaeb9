// Message digests: MD5 (RFC 1321), SHA-1/SHA-256/SHA-384/SHA-512 (FIPS 180-4)
// and SHA3-256/SHA3-512 (FIPS 202), raw one-shot functions, Base64 wrappers
// and the streaming layers under them. Nothing here allocates; every context
// lives in the caller's frame.
#pragma once

#include <cstddef>
#include <cstdint>

// Raw digest sizes in bytes.
constexpr int MD5_DIGEST_LEN = 16;
constexpr int SHA1_DIGEST_LEN = 20;
constexpr int SHA256_DIGEST_LEN = 32;
constexpr int SHA384_DIGEST_LEN = 48;
constexpr int SHA512_DIGEST_LEN = 64;
constexpr int SHA3_256_DIGEST_LEN = 32;
constexpr int SHA3_512_DIGEST_LEN = 64;

// Length of each digest's Base64 text without '=' padding.
constexpr int MD5_B64_LEN = 22;
constexpr int SHA1_B64_LEN = 27;
constexpr int SHA256_B64_LEN = 43;
constexpr int SHA384_B64_LEN = 64;
constexpr int SHA512_B64_LEN = 86;
constexpr int SHA3_256_B64_LEN = 43;
constexpr int SHA3_512_B64_LEN = 86;

// Size the out buffer of each *_base64 wrapper must have: the padded
// encoding plus its NUL is written before the padding is cut.
constexpr int MD5_B64_BUF_LEN = 25;
constexpr int SHA1_B64_BUF_LEN = 29;
constexpr int SHA256_B64_BUF_LEN = 45;
constexpr int SHA384_B64_BUF_LEN = 65;
constexpr int SHA512_B64_BUF_LEN = 89;
constexpr int SHA3_256_B64_BUF_LEN = 45;
constexpr int SHA3_512_B64_BUF_LEN = 89;

constexpr int MD5_BLOCK_LEN = 64;
constexpr int SHA1_BLOCK_LEN = 64;
constexpr int SHA256_BLOCK_LEN = 64;
constexpr int SHA384_BLOCK_LEN = 128;
constexpr int SHA512_BLOCK_LEN = 128;
constexpr int SHA3_256_RATE_BYTES = 136;
constexpr int SHA3_512_RATE_BYTES = 72;

// ---- raw one-shot digests ------------------------------------------------
// out receives the raw digest. MD5 and SHA-1 use 32 bits of len.
void md5(unsigned char *out, const void *in, unsigned int len);
void sha1(unsigned char *out, const void *in, unsigned int len);
void sha256(unsigned char *out, const void *in, std::size_t len);
void sha384(unsigned char *out, const void *in, std::size_t len);
void sha512(unsigned char *out, const void *in, std::size_t len);
// FIPS 202 hash functions: input first, output last.
void FIPS202_SHA3_256(const unsigned char *in, unsigned int len, unsigned char *out);
void FIPS202_SHA3_512(const unsigned char *in, unsigned int len, unsigned char *out);
// The same in (out, in, len) order.
void sha3_256(unsigned char *out, const void *in, unsigned int len);
void sha3_512(unsigned char *out, const void *in, unsigned int len);

// ---- Base64 wrappers -----------------------------------------------------
// out (of *_B64_BUF_LEN bytes) receives the NUL-terminated Base64 text of the
// raw digest without '=' padding (*_B64_LEN characters).
void md5_base64(char *out, const void *in, std::size_t len);
void sha1_base64(char *out, const void *in, std::size_t len);
void sha256_base64(char *out, const void *in, std::size_t len);
void sha384_base64(char *out, const void *in, std::size_t len);
void sha512_base64(char *out, const void *in, std::size_t len);
void sha3_256_base64(char *out, const void *in, std::size_t len);
void sha3_512_base64(char *out, const void *in, std::size_t len);

// The same by a digest type (qel_digest_type, 1..7) into out (at least 89
// bytes). Returns the length of the text without '=', or -1 for an unknown
// type.
int digest_b64_by_type(int type, char *out, const unsigned char *in, unsigned len);
// Base64 length of a digest type's text (no '='), 0 for an unknown type.
int digest_b64_len(int type);

// ---- streaming layers ----------------------------------------------------
// Each init sets the standard's initial values, each update absorbs bytes in
// any split, each final pads and writes the digest.

struct md5_context {
    std::uint32_t buf[4]; // chaining words
    std::uint32_t bits[2]; // message length in bits: low, high
    unsigned char in[64]; // block buffer
};
void MD5Init(md5_context *ctx);
void MD5Update(md5_context *ctx, const unsigned char *buf, unsigned len);
// Writes 16 bytes and clears the whole context.
void MD5Final(unsigned char *digest, md5_context *ctx);
// One 64-byte block into the four chaining words.
void MD5Transform(std::uint32_t *buf, const unsigned char *block);

struct sha1_context {
    std::uint32_t digest[8]; // chaining words (five used)
    std::uint32_t count_lo; // message length in bits, low half
    std::uint32_t count_hi; // message length in bits, high half
    unsigned char data[64]; // block buffer
    int local; // bytes waiting in data
};
void sha1_init(sha1_context *ctx);
void sha1_update(sha1_context *ctx, const unsigned char *buf, unsigned count);
// Pads, processes the last block(s) and writes 20 bytes.
void sha1_final(unsigned char *out, sha1_context *ctx);
// One block from ctx->data into the chaining words.
void sha1_transform(sha1_context *ctx);
// The last block plus the big-endian output (the work sha1_final ends with);
// ctx->data must already hold the padded final block.
void sha1_transform_and_copy(unsigned char *out, sha1_context *ctx);

struct SHA256_CTX {
    std::uint32_t state[8];
    std::uint64_t bitcount;
    unsigned char buffer[64];
};
void SHA256_Init(SHA256_CTX *ctx);
void SHA256_Update(SHA256_CTX *ctx, const unsigned char *data, std::size_t len);
// Writes 32 bytes (nothing when digest is null) and clears the context.
void SHA256_Final(unsigned char *digest, SHA256_CTX *ctx);
void SHA256_Transform(SHA256_CTX *ctx, const unsigned char *block);

struct SHA512_CTX {
    std::uint64_t state[8];
    std::uint64_t bitcount[2]; // low word first
    unsigned char buffer[128];
};
using SHA384_CTX = SHA512_CTX;
void SHA384_Init(SHA384_CTX *ctx);
void SHA384_Update(SHA384_CTX *ctx, const unsigned char *data, std::size_t len);
// Writes 48 bytes (nothing when digest is null) and clears the context.
void SHA384_Final(unsigned char *digest, SHA384_CTX *ctx);
void SHA512_Init(SHA512_CTX *ctx);
void SHA512_Update(SHA512_CTX *ctx, const unsigned char *data, std::size_t len);
// Padding and the 128-bit length, shared by SHA-384 and SHA-512.
void SHA512_Last(SHA512_CTX *ctx);
// Writes 64 bytes (nothing when digest is null) and clears the context.
void SHA512_Final(unsigned char *digest, SHA512_CTX *ctx);
void SHA512_Transform(SHA512_CTX *ctx, const unsigned char *block);

// Keccak sponge over Keccak-f[1600]; writes nothing unless
// rate + capacity == 1600 and rate is a multiple of 8 (both in bits).
void Keccak(unsigned int rate, unsigned int capacity, const unsigned char *in,
            unsigned long long in_len, unsigned char suffix, unsigned char *out,
            unsigned long long out_len);
// Keccak-f[1600] on a 200-byte state (25 little-endian lanes, x + 5y).
void KeccakF1600_StatePermute(void *state);
// One step of the FIPS 202 round-constant LFSR; returns the output bit.
int LFSR86540(std::uint8_t *lfsr);
