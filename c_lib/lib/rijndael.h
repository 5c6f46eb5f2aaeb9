// Rijndael with a 128-bit block (AES, FIPS 197) and the block modes of
// NIST SP 800-38A over it. On a CPU with AES-NI every operation runs on the
// AES instructions; elsewhere the table-driven form runs, its tables all
// constant data. Both paths keep the state below in the same layout.
#pragma once

#include <cstdint>

// Block mode values; they are those of qel_enc_mode.
constexpr int RIJNDAEL_MODE_ECB = 1;
constexpr int RIJNDAEL_MODE_CBC = 2;
constexpr int RIJNDAEL_MODE_CFB = 3;
constexpr int RIJNDAEL_MODE_OFB = 5;
constexpr int RIJNDAEL_MODE_CTR = 6;

constexpr int RIJNDAEL_BLOCK_SIZE = 16;
constexpr int RIJNDAEL_MAX_KEY_SIZE = 32;
constexpr int RIJNDAEL_SALT_LEN = 8;

// One cipher state per encryption or decryption, owned by the caller (keep it
// on the stack for one call and wipe key, iv and salt before leaving).
// A round-key word holds one column, row 0 in the least significant byte.
struct rijndael_state {
    std::uint32_t keys[60]; // expanded key, 4 words per round, 0..rounds
    std::uint32_t ikeys[60]; // equivalent-inverse-cipher round keys, same order
    int nrounds; // 10, 12 or 14
    int mode; // RIJNDAEL_MODE_*
    unsigned char key[RIJNDAEL_MAX_KEY_SIZE]; // derived key (set by the caller)
    unsigned char iv[RIJNDAEL_BLOCK_SIZE]; // IV (set by the caller)
    unsigned char salt[RIJNDAEL_SALT_LEN]; // salt (set by the caller)
};

// keysize >= 32: 14 rounds from key[0..31]; 24..31: 12 rounds from key[0..23];
// anything smaller: 10 rounds from key[0..15] (at least 16 bytes are read).
// Fills nrounds, keys and ikeys; mode, key, iv and salt are left alone.
void rijndael_setup(rijndael_state *ctx, unsigned keysize, const unsigned char *key);

// One block; in and out may be the same buffer.
void rijndael_encrypt(const rijndael_state *ctx, const unsigned char *in, unsigned char *out);
void rijndael_decrypt(const rijndael_state *ctx, const unsigned char *in, unsigned char *out);

// len/16 whole blocks in ctx->mode (a rest below 16 bytes is ignored and its
// output left as it was); an unknown mode writes nothing. The 16-byte iv is
// not changed. in and out may be the same buffer.
void block_encrypt(const rijndael_state *ctx, const unsigned char *in, int len, unsigned char *out,
                   const unsigned char *iv);
void block_decrypt(const rijndael_state *ctx, const unsigned char *in, int len, unsigned char *out,
                   const unsigned char *iv);
