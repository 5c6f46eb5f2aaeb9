// Rijndael with a 128-bit block (AES, FIPS 197) in the table-driven form,
// and the ECB, CBC, CFB128, OFB and CTR modes of NIST SP 800-38A.
//
// A 32-bit word is one column of the state, row 0 in the least significant
// byte, so a 16-byte block is four little-endian words. One 1 KiB round table
// per direction; the other three classic tables are its byte rotations.
// Every table below is fixed at compile time and lives in read-only data.
// Where the CPU has AES-NI (asked once, see cpu_features.h) the instructions
// do the work instead: no table lookup indexed by key or data, so nothing
// leaks through the cache, and ECB, CTR, CBC and CFB decryption keep eight
// blocks in flight.
#include "rijndael.h"

#include "bytes.h"
#include "cpu_features.h"
#include "qel_util.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

using qel::bytes::load_be64;
using qel::bytes::load_le32;
using qel::bytes::rotl32;
using qel::bytes::store_le32;
using u32 = std::uint32_t;
using u8 = std::uint8_t;

// The AES S-box (FIPS 197 figure 7).
constexpr std::array<u8, 256> sbox = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// The inverse S-box (FIPS 197 figure 14).
constexpr std::array<u8, 256> isbox = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

constexpr u8 xtime(u8 a) { return static_cast<u8>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00)); }

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, used only to
// build the constant tables at compile time.
constexpr u8 gf_mul(u8 a, u8 b)
{
    u8 r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr u32 column(u8 r0, u8 r1, u8 r2, u8 r3)
{
    return u32(r0) | (u32(r1) << 8) | (u32(r2) << 16) | (u32(r3) << 24);
}

// dtbl[x] = (2.S(x), S(x), S(x), 3.S(x)): SubBytes and MixColumns of one byte.
constexpr std::array<u32, 256> make_dtbl()
{
    std::array<u32, 256> t{};
    for (int x = 0; x < 256; ++x) {
        const u8 s = sbox[x];
        t[x] = column(gf_mul(s, 2), s, s, gf_mul(s, 3));
    }
    return t;
}
// itbl[x] = (14.T(x), 9.T(x), 13.T(x), 11.T(x)) with T the inverse S-box.
constexpr std::array<u32, 256> make_itbl()
{
    std::array<u32, 256> t{};
    for (int x = 0; x < 256; ++x) {
        const u8 s = isbox[x];
        t[x] = column(gf_mul(s, 14), gf_mul(s, 9), gf_mul(s, 13), gf_mul(s, 11));
    }
    return t;
}
// Alogtable[i] = 3^i; Logtable[3^i] = i (entry 0 is never looked up).
constexpr std::array<u8, 256> make_alog()
{
    std::array<u8, 256> t{};
    u8 v = 1;
    for (int i = 0; i < 256; ++i) {
        t[i] = v;
        v = static_cast<u8>(v ^ xtime(v));
    }
    return t;
}
constexpr std::array<u8, 256> Alogtable = make_alog();
constexpr std::array<u8, 256> make_log()
{
    std::array<u8, 256> t{};
    for (int i = 0; i < 255; ++i)
        t[Alogtable[i]] = static_cast<u8>(i);
    return t;
}

constexpr std::array<u32, 256> dtbl = make_dtbl();
constexpr std::array<u32, 256> itbl = make_itbl();
constexpr std::array<u8, 256> Logtable = make_log();

static_assert(dtbl[0x00] == 0xa56363c6u);
static_assert(itbl[0x00] == 0x50a7f451u);
static_assert(Alogtable[0] == 1 && Alogtable[255] == 1 && Logtable[3] == 1);

constexpr u8 log_mul(u8 a, u8 b)
{
    return a && b ? Alogtable[(Logtable[a] + Logtable[b]) % 255] : 0;
}

// InvMixColumns of one round-key column through the logarithm tables.
u32 inv_mix_column(u32 w)
{
    const u8 a0 = u8(w), a1 = u8(w >> 8), a2 = u8(w >> 16), a3 = u8(w >> 24);
    const u8 b0 = log_mul(14, a0) ^ log_mul(11, a1) ^ log_mul(13, a2) ^ log_mul(9, a3);
    const u8 b1 = log_mul(9, a0) ^ log_mul(14, a1) ^ log_mul(11, a2) ^ log_mul(13, a3);
    const u8 b2 = log_mul(13, a0) ^ log_mul(9, a1) ^ log_mul(14, a2) ^ log_mul(11, a3);
    const u8 b3 = log_mul(11, a0) ^ log_mul(13, a1) ^ log_mul(9, a2) ^ log_mul(14, a3);
    return column(b0, b1, b2, b3);
}

u32 sub_word(u32 w)
{
    return column(sbox[u8(w)], sbox[u8(w >> 8)], sbox[u8(w >> 16)], sbox[u8(w >> 24)]);
}

// Output column of one full round: the row-r byte comes from column c + r
// (encryption) or c - r (decryption); rotations stand in for the other tables.
#define QEL_AES_ROUND(T, a, b, c, d)                                        \
    (T[u8(a)] ^ rotl32(T[u8((b) >> 8)], 8) ^ rotl32(T[u8((c) >> 16)], 16) ^ \
     rotl32(T[u8((d) >> 24)], 24))

#define QEL_AES_LAST(S, a, b, c, d) \
    column(S[u8(a)], S[u8((b) >> 8)], S[u8((c) >> 16)], S[u8((d) >> 24)])

int nk_for(unsigned keysize) { return keysize >= 32 ? 8 : keysize >= 24 ? 6 : 4; }

void setup_portable(rijndael_state *ctx, unsigned keysize, const unsigned char *key)
{
    const int nk = nk_for(keysize);
    ctx->nrounds = nk + 6;
    const int words = 4 * (ctx->nrounds + 1);
    u32 *w = ctx->keys;
    for (int i = 0; i < nk; ++i)
        w[i] = load_le32(key + 4 * i);
    u8 rcon = 1;
    for (int i = nk; i < words; ++i) {
        u32 temp = w[i - 1];
        if (i % nk == 0) {
            // RotWord moves row 1 to row 0: a right rotation of the word.
            temp = sub_word(qel::bytes::rotr32(temp, 8)) ^ rcon;
            rcon = xtime(rcon);
        } else if (nk == 8 && i % 8 == 4) {
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }

    u32 *dw = ctx->ikeys;
    const int last = 4 * ctx->nrounds;
    for (int i = 0; i < 4; ++i) {
        dw[i] = w[i];
        dw[last + i] = w[last + i];
    }
    for (int i = 4; i < last; ++i)
        dw[i] = inv_mix_column(w[i]);
    for (int i = words; i < 60; ++i) {
        w[i] = 0;
        dw[i] = 0;
    }
}

void encrypt_portable(const rijndael_state *ctx, const unsigned char *in, unsigned char *out)
{
    const u32 *rk = ctx->keys;
    u32 s0 = load_le32(in) ^ rk[0];
    u32 s1 = load_le32(in + 4) ^ rk[1];
    u32 s2 = load_le32(in + 8) ^ rk[2];
    u32 s3 = load_le32(in + 12) ^ rk[3];
    for (int r = 1; r < ctx->nrounds; ++r) {
        rk += 4;
        const u32 t0 = QEL_AES_ROUND(dtbl, s0, s1, s2, s3) ^ rk[0];
        const u32 t1 = QEL_AES_ROUND(dtbl, s1, s2, s3, s0) ^ rk[1];
        const u32 t2 = QEL_AES_ROUND(dtbl, s2, s3, s0, s1) ^ rk[2];
        const u32 t3 = QEL_AES_ROUND(dtbl, s3, s0, s1, s2) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    store_le32(out, QEL_AES_LAST(sbox, s0, s1, s2, s3) ^ rk[0]);
    store_le32(out + 4, QEL_AES_LAST(sbox, s1, s2, s3, s0) ^ rk[1]);
    store_le32(out + 8, QEL_AES_LAST(sbox, s2, s3, s0, s1) ^ rk[2]);
    store_le32(out + 12, QEL_AES_LAST(sbox, s3, s0, s1, s2) ^ rk[3]);
}

void decrypt_portable(const rijndael_state *ctx, const unsigned char *in, unsigned char *out)
{
    const u32 *rk = ctx->ikeys + 4 * ctx->nrounds;
    u32 s0 = load_le32(in) ^ rk[0];
    u32 s1 = load_le32(in + 4) ^ rk[1];
    u32 s2 = load_le32(in + 8) ^ rk[2];
    u32 s3 = load_le32(in + 12) ^ rk[3];
    for (int r = 1; r < ctx->nrounds; ++r) {
        rk -= 4;
        const u32 t0 = QEL_AES_ROUND(itbl, s0, s3, s2, s1) ^ rk[0];
        const u32 t1 = QEL_AES_ROUND(itbl, s1, s0, s3, s2) ^ rk[1];
        const u32 t2 = QEL_AES_ROUND(itbl, s2, s1, s0, s3) ^ rk[2];
        const u32 t3 = QEL_AES_ROUND(itbl, s3, s2, s1, s0) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk -= 4;
    store_le32(out, QEL_AES_LAST(isbox, s0, s3, s2, s1) ^ rk[0]);
    store_le32(out + 4, QEL_AES_LAST(isbox, s1, s0, s3, s2) ^ rk[1]);
    store_le32(out + 8, QEL_AES_LAST(isbox, s2, s1, s0, s3) ^ rk[2]);
    store_le32(out + 12, QEL_AES_LAST(isbox, s3, s2, s1, s0) ^ rk[3]);
}

#undef QEL_AES_ROUND
#undef QEL_AES_LAST

constexpr int BS = RIJNDAEL_BLOCK_SIZE;

inline void xor_block(unsigned char *dst, const unsigned char *a, const unsigned char *b)
{
    for (int i = 0; i < BS; ++i)
        dst[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

// The 128-bit big-endian counter step of CTR: the carry runs from byte 15
// towards byte 0 and the counter wraps to zero.
inline void ctr_increment(unsigned char *ctr)
{
    for (int i = BS - 1; i >= 0; --i) {
        if (++ctr[i] != 0)
            break;
    }
}

bool known_mode(int mode)
{
    return mode == RIJNDAEL_MODE_ECB || mode == RIJNDAEL_MODE_CBC || mode == RIJNDAEL_MODE_CFB ||
           mode == RIJNDAEL_MODE_OFB || mode == RIJNDAEL_MODE_CTR;
}

// The modes whose two directions are the same keystream XOR.
void keystream_mode(const rijndael_state *ctx, const unsigned char *in, int blocks,
                    unsigned char *out, unsigned char *chain)
{
    unsigned char ks[BS];
    for (int b = 0; b < blocks; ++b, in += BS, out += BS) {
        if (ctx->mode == RIJNDAEL_MODE_OFB) {
            encrypt_portable(ctx, chain, chain);
            xor_block(out, in, chain);
        } else { // CTR
            encrypt_portable(ctx, chain, ks);
            ctr_increment(chain);
            xor_block(out, in, ks);
        }
    }
    qel::secure_clear(ks, sizeof ks);
}

void modes_encrypt_portable(const rijndael_state *ctx, const unsigned char *in, int blocks,
                            unsigned char *out, const unsigned char *iv)
{
    unsigned char chain[BS];
    std::memcpy(chain, iv, BS);
    switch (ctx->mode) {
    case RIJNDAEL_MODE_ECB:
        for (int b = 0; b < blocks; ++b)
            encrypt_portable(ctx, in + b * BS, out + b * BS);
        break;
    case RIJNDAEL_MODE_CBC:
        for (int b = 0; b < blocks; ++b, in += BS, out += BS) {
            xor_block(chain, chain, in);
            encrypt_portable(ctx, chain, chain);
            std::memcpy(out, chain, BS);
        }
        break;
    case RIJNDAEL_MODE_CFB:
        for (int b = 0; b < blocks; ++b, in += BS, out += BS) {
            encrypt_portable(ctx, chain, chain);
            xor_block(chain, chain, in);
            std::memcpy(out, chain, BS);
        }
        break;
    default: keystream_mode(ctx, in, blocks, out, chain); break;
    }
    qel::secure_clear(chain, sizeof chain);
}

void modes_decrypt_portable(const rijndael_state *ctx, const unsigned char *in, int blocks,
                            unsigned char *out, const unsigned char *iv)
{
    unsigned char chain[BS];
    unsigned char saved[BS]; // the ciphertext block, kept for in-place use
    std::memcpy(chain, iv, BS);
    switch (ctx->mode) {
    case RIJNDAEL_MODE_ECB:
        for (int b = 0; b < blocks; ++b)
            decrypt_portable(ctx, in + b * BS, out + b * BS);
        break;
    case RIJNDAEL_MODE_CBC:
        for (int b = 0; b < blocks; ++b, in += BS, out += BS) {
            std::memcpy(saved, in, BS);
            decrypt_portable(ctx, saved, out);
            xor_block(out, out, chain);
            std::memcpy(chain, saved, BS);
        }
        break;
    case RIJNDAEL_MODE_CFB:
        for (int b = 0; b < blocks; ++b, in += BS, out += BS) {
            std::memcpy(saved, in, BS);
            encrypt_portable(ctx, chain, chain);
            xor_block(out, saved, chain);
            std::memcpy(chain, saved, BS);
        }
        break;
    default: keystream_mode(ctx, in, blocks, out, chain); break;
    }
    qel::secure_clear(chain, sizeof chain);
    qel::secure_clear(saved, sizeof saved);
}

#if QEL_X86_DISPATCH
} // namespace

#include <immintrin.h>

namespace {

// AES-NI. A round key is the 16 bytes of its four words in memory order,
// which is the layout the instructions take, so both paths share the state.
// Round keys are read from the state where they are needed and never copied
// to the stack; chaining values and key streams stay in registers.

QEL_TARGET_AES inline __m128i load16(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

QEL_TARGET_AES inline void store16(void *p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

QEL_TARGET_AES inline __m128i round_key(const u32 *keys, int r) { return load16(keys + 4 * r); }

// Adds in the words before each word of k: w0, w0^w1, w0^w1^w2, w0^..^w3.
QEL_TARGET_AES inline __m128i prefix_xor(__m128i k)
{
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    return _mm_xor_si128(k, _mm_slli_si128(k, 4));
}

// The next round key of a 128-bit schedule, or the first half of a 256-bit
// step: word 3 of the key generation assist is SubWord(RotWord(w)) ^ rcon.
#define QEL_AES_EXPAND_ROT(prev, src, rcon) \
    _mm_xor_si128(prefix_xor(prev),         \
                  _mm_shuffle_epi32(_mm_aeskeygenassist_si128((src), (rcon)), 0xFF))
// The second half of a 256-bit step: word 2 is SubWord(w) without rotation.
#define QEL_AES_EXPAND_SUB(prev, src) \
    _mm_xor_si128(prefix_xor(prev), _mm_shuffle_epi32(_mm_aeskeygenassist_si128((src), 0), 0xAA))

// The decryption round keys of the equivalent inverse cipher: the first and
// last copied, the others through InvMixColumns (AESIMC).
QEL_TARGET_AES void inverse_keys_ni(rijndael_state *ctx)
{
    const int nr = ctx->nrounds;
    store16(ctx->ikeys, round_key(ctx->keys, 0));
    store16(ctx->ikeys + 4 * nr, round_key(ctx->keys, nr));
    for (int r = 1; r < nr; ++r)
        store16(ctx->ikeys + 4 * r, _mm_aesimc_si128(round_key(ctx->keys, r)));
}

QEL_TARGET_AES void setup_ni(rijndael_state *ctx, unsigned keysize, const unsigned char *key)
{
    const int nk = nk_for(keysize);
    u32 *w = ctx->keys;
    if (nk == 8) {
        ctx->nrounds = 14;
        __m128i a = load16(key), b = load16(key + 16);
        store16(w, a);
        store16(w + 4, b);
#define QEL_AES256_PAIR(i, rcon)        \
    a = QEL_AES_EXPAND_ROT(a, b, rcon); \
    store16(w + 4 * (i), a);            \
    b = QEL_AES_EXPAND_SUB(b, a);       \
    store16(w + 4 * ((i) + 1), b)
        QEL_AES256_PAIR(2, 0x01);
        QEL_AES256_PAIR(4, 0x02);
        QEL_AES256_PAIR(6, 0x04);
        QEL_AES256_PAIR(8, 0x08);
        QEL_AES256_PAIR(10, 0x10);
        QEL_AES256_PAIR(12, 0x20);
        a = QEL_AES_EXPAND_ROT(a, b, 0x40);
        store16(w + 56, a);
#undef QEL_AES256_PAIR
    } else if (nk == 4) {
        ctx->nrounds = 10;
        __m128i k = load16(key);
        store16(w, k);
#define QEL_AES128_STEP(i, rcon)        \
    k = QEL_AES_EXPAND_ROT(k, k, rcon); \
    store16(w + 4 * (i), k)
        QEL_AES128_STEP(1, 0x01);
        QEL_AES128_STEP(2, 0x02);
        QEL_AES128_STEP(3, 0x04);
        QEL_AES128_STEP(4, 0x08);
        QEL_AES128_STEP(5, 0x10);
        QEL_AES128_STEP(6, 0x20);
        QEL_AES128_STEP(7, 0x40);
        QEL_AES128_STEP(8, 0x80);
        QEL_AES128_STEP(9, 0x1b);
        QEL_AES128_STEP(10, 0x36);
#undef QEL_AES128_STEP
    } else {
        // 192-bit keys (never used by the library): the table schedule.
        setup_portable(ctx, keysize, key);
    }
    const int words = 4 * (ctx->nrounds + 1);
    inverse_keys_ni(ctx);
    for (int i = words; i < 60; ++i) {
        w[i] = 0;
        ctx->ikeys[i] = 0;
    }
}

#undef QEL_AES_EXPAND_ROT
#undef QEL_AES_EXPAND_SUB

QEL_TARGET_AES inline __m128i encrypt1(const u32 *keys, int nr, __m128i b)
{
    b = _mm_xor_si128(b, round_key(keys, 0));
    for (int r = 1; r < nr; ++r)
        b = _mm_aesenc_si128(b, round_key(keys, r));
    return _mm_aesenclast_si128(b, round_key(keys, nr));
}

QEL_TARGET_AES inline __m128i decrypt1(const u32 *ikeys, int nr, __m128i b)
{
    b = _mm_xor_si128(b, round_key(ikeys, nr));
    for (int r = nr - 1; r > 0; --r)
        b = _mm_aesdec_si128(b, round_key(ikeys, r));
    return _mm_aesdeclast_si128(b, round_key(ikeys, 0));
}

// Eight independent blocks in flight: enough to keep the AES units busy
// through each instruction's latency.
constexpr int LANES = 8;

#define QEL_AES_EACH(stmt)                                         \
    do {                                                           \
        _Pragma("GCC unroll 8") for (int j_ = 0; j_ < LANES; ++j_) \
        {                                                          \
            const int j = j_;                                      \
            stmt;                                                  \
        }                                                          \
    } while (0)

QEL_TARGET_AES inline void encrypt8(const u32 *keys, int nr, __m128i *b)
{
    const __m128i k0 = round_key(keys, 0);
    QEL_AES_EACH(b[j] = _mm_xor_si128(b[j], k0));
    for (int r = 1; r < nr; ++r) {
        const __m128i k = round_key(keys, r);
        QEL_AES_EACH(b[j] = _mm_aesenc_si128(b[j], k));
    }
    const __m128i kl = round_key(keys, nr);
    QEL_AES_EACH(b[j] = _mm_aesenclast_si128(b[j], kl));
}

QEL_TARGET_AES inline void decrypt8(const u32 *ikeys, int nr, __m128i *b)
{
    const __m128i k0 = round_key(ikeys, nr);
    QEL_AES_EACH(b[j] = _mm_xor_si128(b[j], k0));
    for (int r = nr - 1; r > 0; --r) {
        const __m128i k = round_key(ikeys, r);
        QEL_AES_EACH(b[j] = _mm_aesdec_si128(b[j], k));
    }
    const __m128i kl = round_key(ikeys, 0);
    QEL_AES_EACH(b[j] = _mm_aesdeclast_si128(b[j], kl));
}

// The CTR counter as a 128-bit big-endian number held in two host words.
struct counter128 {
    std::uint64_t hi, lo;
};

QEL_TARGET_AES inline __m128i counter_block(const counter128 &c)
{
    // Bytes 0..7 are hi big-endian, bytes 8..15 lo big-endian.
    return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(c.lo)),
                          static_cast<long long>(__builtin_bswap64(c.hi)));
}

inline void counter_step(counter128 &c)
{
    if (++c.lo == 0)
        ++c.hi;
}

QEL_TARGET_AES void ecb_ni(const rijndael_state *ctx, bool encrypt, const unsigned char *in,
                           int blocks, unsigned char *out)
{
    const int nr = ctx->nrounds;
    const u32 *keys = encrypt ? ctx->keys : ctx->ikeys;
    int b = 0;
    for (; b + LANES <= blocks; b += LANES, in += LANES * BS, out += LANES * BS) {
        __m128i v[LANES];
        QEL_AES_EACH(v[j] = load16(in + j * BS));
        if (encrypt)
            encrypt8(keys, nr, v);
        else
            decrypt8(keys, nr, v);
        QEL_AES_EACH(store16(out + j * BS, v[j]));
    }
    for (; b < blocks; ++b, in += BS, out += BS)
        store16(out, encrypt ? encrypt1(keys, nr, load16(in)) : decrypt1(keys, nr, load16(in)));
}

QEL_TARGET_AES void ctr_ni(const rijndael_state *ctx, const unsigned char *in, int blocks,
                           unsigned char *out, const unsigned char *iv)
{
    const int nr = ctx->nrounds;
    counter128 c{load_be64(iv), load_be64(iv + 8)};
    int b = 0;
    for (; b + LANES <= blocks; b += LANES, in += LANES * BS, out += LANES * BS) {
        __m128i v[LANES];
        QEL_AES_EACH((v[j] = counter_block(c), counter_step(c)));
        encrypt8(ctx->keys, nr, v);
        QEL_AES_EACH(store16(out + j * BS, _mm_xor_si128(v[j], load16(in + j * BS))));
    }
    for (; b < blocks; ++b, in += BS, out += BS) {
        const __m128i ks = encrypt1(ctx->keys, nr, counter_block(c));
        counter_step(c);
        store16(out, _mm_xor_si128(ks, load16(in)));
    }
}

QEL_TARGET_AES void modes_encrypt_ni(const rijndael_state *ctx, const unsigned char *in, int blocks,
                                     unsigned char *out, const unsigned char *iv)
{
    const int nr = ctx->nrounds;
    __m128i chain = load16(iv);
    switch (ctx->mode) {
    case RIJNDAEL_MODE_ECB: ecb_ni(ctx, true, in, blocks, out); break;
    case RIJNDAEL_MODE_CBC:
        for (int b = 0; b < blocks; ++b, in += BS, out += BS) {
            chain = encrypt1(ctx->keys, nr, _mm_xor_si128(chain, load16(in)));
            store16(out, chain);
        }
        break;
    case RIJNDAEL_MODE_CFB:
        for (int b = 0; b < blocks; ++b, in += BS, out += BS) {
            chain = _mm_xor_si128(encrypt1(ctx->keys, nr, chain), load16(in));
            store16(out, chain);
        }
        break;
    case RIJNDAEL_MODE_OFB:
        for (int b = 0; b < blocks; ++b, in += BS, out += BS) {
            chain = encrypt1(ctx->keys, nr, chain);
            store16(out, _mm_xor_si128(chain, load16(in)));
        }
        break;
    default: ctr_ni(ctx, in, blocks, out, iv); break;
    }
}

// CBC and CFB decryption: every input of the cipher is known up front, so
// eight blocks go at once. CBC: P_i = D(C_i) ^ C_{i-1}; CFB: P_i = E(C_{i-1})
// ^ C_i. Every ciphertext block is read before its output is written, so
// in-place use works.
QEL_TARGET_AES void chained_decrypt_ni(const rijndael_state *ctx, bool cfb, const unsigned char *in,
                                       int blocks, unsigned char *out, __m128i chain)
{
    const int nr = ctx->nrounds;
    int b = 0;
    for (; b + LANES <= blocks; b += LANES, in += LANES * BS, out += LANES * BS) {
        __m128i c[LANES], p[LANES], v[LANES];
        QEL_AES_EACH(c[j] = load16(in + j * BS));
        QEL_AES_EACH(p[j] = j == 0 ? chain : c[j - 1]);
        QEL_AES_EACH(v[j] = cfb ? p[j] : c[j]);
        if (cfb)
            encrypt8(ctx->keys, nr, v);
        else
            decrypt8(ctx->ikeys, nr, v);
        QEL_AES_EACH(store16(out + j * BS, _mm_xor_si128(v[j], cfb ? c[j] : p[j])));
        chain = c[LANES - 1];
    }
    for (; b < blocks; ++b, in += BS, out += BS) {
        const __m128i c = load16(in);
        const __m128i v = cfb ? encrypt1(ctx->keys, nr, chain) : decrypt1(ctx->ikeys, nr, c);
        store16(out, _mm_xor_si128(v, cfb ? c : chain));
        chain = c;
    }
}

QEL_TARGET_AES void modes_decrypt_ni(const rijndael_state *ctx, const unsigned char *in, int blocks,
                                     unsigned char *out, const unsigned char *iv)
{
    switch (ctx->mode) {
    case RIJNDAEL_MODE_ECB: ecb_ni(ctx, false, in, blocks, out); break;
    case RIJNDAEL_MODE_CBC:
    case RIJNDAEL_MODE_CFB:
        chained_decrypt_ni(ctx, ctx->mode == RIJNDAEL_MODE_CFB, in, blocks, out, load16(iv));
        break;
    default:
        // OFB and CTR: the same key stream XOR both ways.
        modes_encrypt_ni(ctx, in, blocks, out, iv);
        break;
    }
}

#undef QEL_AES_EACH

QEL_TARGET_AES void encrypt_block_ni(const rijndael_state *ctx, const unsigned char *in,
                                     unsigned char *out)
{
    store16(out, encrypt1(ctx->keys, ctx->nrounds, load16(in)));
}

QEL_TARGET_AES void decrypt_block_ni(const rijndael_state *ctx, const unsigned char *in,
                                     unsigned char *out)
{
    store16(out, decrypt1(ctx->ikeys, ctx->nrounds, load16(in)));
}

#endif // QEL_X86_DISPATCH

} // namespace

// Each entry point asks once per call which path to take.
#if QEL_X86_DISPATCH
#define QEL_AES_DISPATCH(ni, portable, ...) \
    (qel::cpu::use_aes_ni() ? ni(__VA_ARGS__) : portable(__VA_ARGS__))
#else
#define QEL_AES_DISPATCH(ni, portable, ...) portable(__VA_ARGS__)
#endif

void rijndael_setup(rijndael_state *ctx, unsigned keysize, const unsigned char *key)
{
    QEL_AES_DISPATCH(setup_ni, setup_portable, ctx, keysize, key);
}

void rijndael_encrypt(const rijndael_state *ctx, const unsigned char *in, unsigned char *out)
{
    QEL_AES_DISPATCH(encrypt_block_ni, encrypt_portable, ctx, in, out);
}

void rijndael_decrypt(const rijndael_state *ctx, const unsigned char *in, unsigned char *out)
{
    QEL_AES_DISPATCH(decrypt_block_ni, decrypt_portable, ctx, in, out);
}

void block_encrypt(const rijndael_state *ctx, const unsigned char *in, int len, unsigned char *out,
                   const unsigned char *iv)
{
    if (known_mode(ctx->mode) && len >= BS)
        QEL_AES_DISPATCH(modes_encrypt_ni, modes_encrypt_portable, ctx, in, len / BS, out, iv);
}

void block_decrypt(const rijndael_state *ctx, const unsigned char *in, int len, unsigned char *out,
                   const unsigned char *iv)
{
    if (known_mode(ctx->mode) && len >= BS)
        QEL_AES_DISPATCH(modes_decrypt_ni, modes_decrypt_portable, ctx, in, len / BS, out, iv);
}

#undef QEL_AES_DISPATCH
