// SHA-256, SHA-384 and SHA-512 (FIPS 180-4). Message words, lengths and the
// digest are big-endian.
#include "digest.h"

#include "bytes.h"
#include "cpu_features.h"
#include "sha2_block.h"
#include "qel_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if QEL_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// A missing context, or missing data with a non-zero length, is a caller's
// programming error: stop at once, in release builds too, rather than hash
// through a null pointer.
#define QEL_SHA2_REQUIRE(cond)                                                               \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: %s: requirement '%s' failed\n", __FILE__, __LINE__, \
                         __func__, #cond);                                                   \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

using qel::bytes::load_be32;
using qel::bytes::load_be64;
using qel::bytes::rotr32;
using qel::bytes::rotr64;
using qel::bytes::store_be32;
using qel::bytes::store_be64;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The 64 SHA-256 round constants. The portable steps read them one at a time; the SSE2 and
// SHA-extension forms read them four at a time with unaligned loads.
constexpr u32 K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The 80 SHA-512 round constants, shared by SHA-384.
constexpr u64 K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// The working variables rotate by renaming instead of moving: each step
// names them in the order a..h shifted by one.
#define QEL_SHA256_STEP(a, b, c, d, e, f, g, h, wv, k)                                             \
    do {                                                                                           \
        const u32 t1 =                                                                             \
            h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + (g ^ (e & (f ^ g))) + (k) + (wv); \
        const u32 t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) | (c & (a | b))); \
        d += t1;                                                                                   \
        h = t1 + t2;                                                                               \
    } while (0)

// Extends the ring in place and yields W[i] = s1(W[i-2]) + W[i-7] + s0(W[i-15]) + W[i-16]. Slots
// (i+14)&15, (i+9)&15, (i+1)&15 and i&15 hold those words, for example 14, 9, 1 and 0 for i = 16,
// and slot 0 takes W[16].
#define QEL_SHA256_SCHED(i)                                             \
    (w[(i)&15] +=                                                       \
     (rotr32(w[((i) + 14) & 15], 17) ^ rotr32(w[((i) + 14) & 15], 19) ^ \
      (w[((i) + 14) & 15] >> 10)) +                                     \
     w[((i) + 9) & 15] +                                                \
     (rotr32(w[((i) + 1) & 15], 7) ^ rotr32(w[((i) + 1) & 15], 18) ^ (w[((i) + 1) & 15] >> 3)))

// Each step leaves the new E in the variable named d and the new A in the one named h. The next
// step therefore names them shifted right by one, and after eight steps the names are back in
// order.
#define QEL_SHA256_EIGHT(W, i)                                          \
    QEL_SHA256_STEP(a, b, c, d, e, f, g, h, W((i) + 0), K256[(i) + 0]); \
    QEL_SHA256_STEP(h, a, b, c, d, e, f, g, W((i) + 1), K256[(i) + 1]); \
    QEL_SHA256_STEP(g, h, a, b, c, d, e, f, W((i) + 2), K256[(i) + 2]); \
    QEL_SHA256_STEP(f, g, h, a, b, c, d, e, W((i) + 3), K256[(i) + 3]); \
    QEL_SHA256_STEP(e, f, g, h, a, b, c, d, W((i) + 4), K256[(i) + 4]); \
    QEL_SHA256_STEP(d, e, f, g, h, a, b, c, W((i) + 5), K256[(i) + 5]); \
    QEL_SHA256_STEP(c, d, e, f, g, h, a, b, W((i) + 6), K256[(i) + 6]); \
    QEL_SHA256_STEP(b, c, d, e, f, g, h, a, W((i) + 7), K256[(i) + 7])

// Rounds 0 to 15 read the loaded words without extending the ring.
#define QEL_W_PLAIN(i) w[i]

// Same shape as the SHA-256 step, with the 64-bit rotation counts.
#define QEL_SHA512_STEP(a, b, c, d, e, f, g, h, wv, k)                                             \
    do {                                                                                           \
        const u64 t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + (g ^ (e & (f ^ g))) + \
                       (k) + (wv);                                                                 \
        const u64 t2 =                                                                             \
            (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) | (c & (a | b)));           \
        d += t1;                                                                                   \
        h = t1 + t2;                                                                               \
    } while (0)

// Same ring indexing as the SHA-256 schedule, with the SHA-512 rotation and shift counts.
#define QEL_SHA512_SCHED(i)                                             \
    (w[(i)&15] +=                                                       \
     (rotr64(w[((i) + 14) & 15], 19) ^ rotr64(w[((i) + 14) & 15], 61) ^ \
      (w[((i) + 14) & 15] >> 6)) +                                      \
     w[((i) + 9) & 15] +                                                \
     (rotr64(w[((i) + 1) & 15], 1) ^ rotr64(w[((i) + 1) & 15], 8) ^ (w[((i) + 1) & 15] >> 7)))

#define QEL_SHA512_EIGHT(W, i)                                          \
    QEL_SHA512_STEP(a, b, c, d, e, f, g, h, W((i) + 0), K512[(i) + 0]); \
    QEL_SHA512_STEP(h, a, b, c, d, e, f, g, W((i) + 1), K512[(i) + 1]); \
    QEL_SHA512_STEP(g, h, a, b, c, d, e, f, W((i) + 2), K512[(i) + 2]); \
    QEL_SHA512_STEP(f, g, h, a, b, c, d, e, W((i) + 3), K512[(i) + 3]); \
    QEL_SHA512_STEP(e, f, g, h, a, b, c, d, W((i) + 4), K512[(i) + 4]); \
    QEL_SHA512_STEP(d, e, f, g, h, a, b, c, W((i) + 5), K512[(i) + 5]); \
    QEL_SHA512_STEP(c, d, e, f, g, h, a, b, W((i) + 6), K512[(i) + 6]); \
    QEL_SHA512_STEP(b, c, d, e, f, g, h, a, W((i) + 7), K512[(i) + 7])

} // namespace

namespace qel::detail {

// The schedules of every form are wiped once after the last block: they may
// hold words of a key pad.
void sha256_blocks_portable(u32 *state, const unsigned char *block, std::size_t n)
{
    // A 16-word ring is enough, since W[t] reads nothing older than W[t-16].
    u32 w[16];
    for (; n != 0; --n, block += 64) {
        for (int i = 0; i < 16; ++i)
            w[i] = load_be32(block + 4 * i);
        u32 a = state[0], b = state[1], c = state[2], d = state[3];
        u32 e = state[4], f = state[5], g = state[6], h = state[7];

        // Rounds 0 to 15 run on the loaded words.
        QEL_SHA256_EIGHT(QEL_W_PLAIN, 0);
        QEL_SHA256_EIGHT(QEL_W_PLAIN, 8);
        // Rounds 16 to 63 run in three passes of sixteen, each word computed in the step that uses
        // it.
        for (int i = 16; i < 64; i += 16) {
            QEL_SHA256_EIGHT(QEL_SHA256_SCHED, i);
            QEL_SHA256_EIGHT(QEL_SHA256_SCHED, i + 8);
        }

        // Feed-forward, mod 2^32.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    qel::secure_clear(w, sizeof w);
}

#if defined(__SSE2__)
// True when sha256_blocks_vector is the SSE2 form in this build.
const bool sha256_vector_block_built = true;

// SSE2 form: the message schedule runs four words at a time in vector
// registers, sixteen rounds ahead of its use; each group of four rounds takes
// its words straight from the register that holds them, so no copy of the
// schedule is written to memory.
void sha256_blocks_vector(u32 *state, const unsigned char *block, std::size_t n)
{
    // SSE2 has no lane rotate, so a right rotate is two shifts and an OR; s is 7, 17, 18 or 19 in
    // the uses here.
    auto rotr = [](__m128i v, int s) {
        return _mm_or_si128(_mm_srli_epi32(v, s), _mm_slli_epi32(v, 32 - s));
    };
    // s0 and s1 of FIPS 180-4, on four words at once.
    auto small_sigma0 = [&](__m128i v) {
        return _mm_xor_si128(_mm_xor_si128(rotr(v, 7), rotr(v, 18)), _mm_srli_epi32(v, 3));
    };
    auto small_sigma1 = [&](__m128i v) {
        return _mm_xor_si128(_mm_xor_si128(rotr(v, 17), rotr(v, 19)), _mm_srli_epi32(v, 10));
    };
    // Big-endian words: swap the 16-bit halves, then the bytes of each half.
    auto load_be = [](const unsigned char *p) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // As in the SHA-1 loader: 0xB1 swaps the 16-bit halves of each 32-bit word, then the byte
        // swap completes the reversal.
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    };
    // Each block loads its own sixteen words; nothing of the schedule carries over between blocks.
    for (; n != 0; --n, block += 64) {
        // x0..x3 hold W[t..t+15], four words each.
        __m128i x0 = load_be(block), x1 = load_be(block + 16);
        __m128i x2 = load_be(block + 32), x3 = load_be(block + 48);

        // W[t+16] = s1(W[t+14]) + W[t+9] + s0(W[t+1]) + W[t]. Words t+18 and t+19
        // need words t+16 and t+17 of their own group: s1 is added in two halves,
        // first from W[t+14..t+15], then from the group's own first two words.
        // Past round 47 the words are only shifted down.
#define QEL_SHA256_VNEXT(t)                                                                  \
    do {                                                                                     \
        __m128i r = x0;                                                                      \
        if ((t) < 48) {                                                                      \
            const __m128i w15 = _mm_or_si128(_mm_srli_si128(x0, 4), _mm_slli_si128(x1, 12)); \
            const __m128i w7 = _mm_or_si128(_mm_srli_si128(x2, 4), _mm_slli_si128(x3, 12));  \
            r = _mm_add_epi32(_mm_add_epi32(x0, w7), small_sigma0(w15));                     \
            r = _mm_add_epi32(r, small_sigma1(_mm_srli_si128(x3, 8)));                       \
            r = _mm_add_epi32(r, small_sigma1(_mm_slli_si128(r, 8)));                        \
        }                                                                                    \
        x0 = x1;                                                                             \
        x1 = x2;                                                                             \
        x2 = x3;                                                                             \
        x3 = r;                                                                              \
    } while (0)
// As QEL_SHA256_STEP, but wkv already holds W + K.
#define QEL_SHA256_VSTEP(a, b, c, d, e, f, g, h, wkv)                                              \
    do {                                                                                           \
        const u32 t1 =                                                                             \
            h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + (g ^ (e & (f ^ g))) + (wkv);      \
        const u32 t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) | (c & (a | b))); \
        d += t1;                                                                                   \
        h = t1 + t2;                                                                               \
    } while (0)
        // Rounds t..t+3 with W + K from x0, taken before it shifts on.
#define QEL_SHA256_VQUAD(t, a, b, c, d, e, f, g, h)                                            \
    do {                                                                                       \
        const __m128i v =                                                                      \
            _mm_add_epi32(x0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(K256 + (t)))); \
        const u32 k0 = static_cast<u32>(_mm_cvtsi128_si32(v));                                 \
        const u32 k1 = static_cast<u32>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0x55)));        \
        const u32 k2 = static_cast<u32>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xAA)));        \
        const u32 k3 = static_cast<u32>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xFF)));        \
        QEL_SHA256_VNEXT(t);                                                                   \
        QEL_SHA256_VSTEP(a, b, c, d, e, f, g, h, k0);                                          \
        QEL_SHA256_VSTEP(h, a, b, c, d, e, f, g, k1);                                          \
        QEL_SHA256_VSTEP(g, h, a, b, c, d, e, f, k2);                                          \
        QEL_SHA256_VSTEP(f, g, h, a, b, c, d, e, k3);                                          \
    } while (0)

        // VNEXT splices its windows from pairs of registers with byte shifts: w15 holds
        // W[t+1..t+4] and w7 holds W[t+9..t+12]. The zero lanes shifted in give s1(0) = 0, so each
        // half of s1 touches only the two lanes it is meant for.
        u32 a = state[0], b = state[1], c = state[2], d = state[3];
        u32 e = state[4], f = state[5], g = state[6], h = state[7];
        // Two quads per pass: a quad shifts the names by four, so the second quad starts at e and
        // the next pass is back at a. From t = 48 on, VNEXT stops computing words, since W[64] and
        // beyond are never read.
        for (int t = 0; t < 64; t += 8) {
            QEL_SHA256_VQUAD(t, a, b, c, d, e, f, g, h);
            QEL_SHA256_VQUAD(t + 4, e, f, g, h, a, b, c, d);
        }

#undef QEL_SHA256_VQUAD
#undef QEL_SHA256_VSTEP
#undef QEL_SHA256_VNEXT

        // Feed-forward, mod 2^32.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}
#else
// Without SSE2, the vector name runs the portable form.
const bool sha256_vector_block_built = false;

void sha256_blocks_vector(u32 *state, const unsigned char *block, std::size_t n)
{
    sha256_blocks_portable(state, block, n);
}
#endif

// Same structure as the SHA-256 portable form, on 128-byte blocks and 64-bit words.
void sha512_blocks_portable(u64 *state, const unsigned char *block, std::size_t n)
{
    u64 w[16];
    for (; n != 0; --n, block += 128) {
        for (int i = 0; i < 16; ++i)
            w[i] = load_be64(block + 8 * i);
        u64 a = state[0], b = state[1], c = state[2], d = state[3];
        u64 e = state[4], f = state[5], g = state[6], h = state[7];

        QEL_SHA512_EIGHT(QEL_W_PLAIN, 0);
        QEL_SHA512_EIGHT(QEL_W_PLAIN, 8);
        // Rounds 16 to 79 run in four passes of sixteen.
        for (int i = 16; i < 80; i += 16) {
            QEL_SHA512_EIGHT(QEL_SHA512_SCHED, i);
            QEL_SHA512_EIGHT(QEL_SHA512_SCHED, i + 8);
        }

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    qel::secure_clear(w, sizeof w);
}

#if defined(__SSE2__) && defined(__x86_64__)
// This form also requires x86-64, because _mm_cvtsi128_si64, used to pull words out of the
// registers, exists only there.
const bool sha512_vector_block_built = true;

// SSE2 form: the message schedule runs two words at a time in vector
// registers, sixteen rounds ahead of its use; each round takes its word
// straight from the register that holds it, so no copy of the schedule is
// written to memory.
void sha512_blocks_vector(u64 *state, const unsigned char *block, std::size_t n)
{
    // A 64-bit right rotate from two shifts; s is 1, 8, 19 or 61 here.
    auto rotr = [](__m128i v, int s) {
        return _mm_or_si128(_mm_srli_epi64(v, s), _mm_slli_epi64(v, 64 - s));
    };
    // Big-endian 64-bit words: swap the 32-bit halves, the 16-bit halves of
    // those, then the bytes of each 16-bit half.
    auto load_be = [](const unsigned char *p) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // 0xB1 on 32-bit lanes swaps the halves of each 64-bit word. The next two steps reverse
        // each half as in the 32-bit loader, so bytes 0 to 7 end up in the order 7 to 0.
        v = _mm_shuffle_epi32(v, 0xB1);
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    };
    for (; n != 0; --n, block += 128) {
        // x0..x7 hold W[t..t+15], two words each.
        __m128i x0 = load_be(block), x1 = load_be(block + 16), x2 = load_be(block + 32),
                x3 = load_be(block + 48), x4 = load_be(block + 64), x5 = load_be(block + 80),
                x6 = load_be(block + 96), x7 = load_be(block + 112);

        // W[t+16] = s1(W[t+14]) + W[t+9] + s0(W[t+1]) + W[t]; the two words of a
        // pair do not depend on each other. Past round 63 the words are only
        // shifted down.
#define QEL_SHA512_VNEXT(t)                                                                       \
    do {                                                                                          \
        __m128i r = x0;                                                                           \
        if ((t) < 64) {                                                                           \
            const __m128i w15 =                                                                   \
                _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(x0), _mm_castsi128_pd(x1), 1));  \
            const __m128i w7 =                                                                    \
                _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(x4), _mm_castsi128_pd(x5), 1));  \
            const __m128i s0 =                                                                    \
                _mm_xor_si128(_mm_xor_si128(rotr(w15, 1), rotr(w15, 8)), _mm_srli_epi64(w15, 7)); \
            const __m128i s1 =                                                                    \
                _mm_xor_si128(_mm_xor_si128(rotr(x7, 19), rotr(x7, 61)), _mm_srli_epi64(x7, 6));  \
            r = _mm_add_epi64(_mm_add_epi64(s1, w7), _mm_add_epi64(s0, x0));                      \
        }                                                                                         \
        x0 = x1;                                                                                  \
        x1 = x2;                                                                                  \
        x2 = x3;                                                                                  \
        x3 = x4;                                                                                  \
        x4 = x5;                                                                                  \
        x5 = x6;                                                                                  \
        x6 = x7;                                                                                  \
        x7 = r;                                                                                   \
    } while (0)
#define QEL_SHA512_VSTEP(a, b, c, d, e, f, g, h, wkv)                                          \
    do {                                                                                       \
        const u64 t1 =                                                                         \
            h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + (g ^ (e & (f ^ g))) + (wkv); \
        const u64 t2 =                                                                         \
            (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) | (c & (a | b)));       \
        d += t1;                                                                               \
        h = t1 + t2;                                                                           \
    } while (0)
        // Rounds t and t+1 with the words in x0, taken before it shifts on.
#define QEL_SHA512_VPAIR(t, a, b, c, d, e, f, g, h)                                          \
    do {                                                                                     \
        const u64 k0 = static_cast<u64>(_mm_cvtsi128_si64(x0)) + K512[(t)];                  \
        const u64 k1 =                                                                       \
            static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x0, x0))) + K512[(t) + 1]; \
        QEL_SHA512_VNEXT(t);                                                                 \
        QEL_SHA512_VSTEP(a, b, c, d, e, f, g, h, k0);                                        \
        QEL_SHA512_VSTEP(h, a, b, c, d, e, f, g, k1);                                        \
    } while (0)

        // VNEXT takes W[t+1..t+2] and W[t+9..t+10] as the middle halves of x0:x1 and x4:x5 through
        // _mm_shuffle_pd, and s1 straight from x7 = W[t+14..t+15]. For t = 62 it yields W[78..79],
        // the last words needed.
        u64 a = state[0], b = state[1], c = state[2], d = state[3];
        u64 e = state[4], f = state[5], g = state[6], h = state[7];
        // Four pairs per pass: each pair shifts the names by two, so the pattern repeats every
        // eight rounds, and 80 is a multiple of 8.
        for (int t = 0; t < 80; t += 8) {
            QEL_SHA512_VPAIR(t, a, b, c, d, e, f, g, h);
            QEL_SHA512_VPAIR(t + 2, g, h, a, b, c, d, e, f);
            QEL_SHA512_VPAIR(t + 4, e, f, g, h, a, b, c, d);
            QEL_SHA512_VPAIR(t + 6, c, d, e, f, g, h, a, b);
        }

#undef QEL_SHA512_VPAIR
#undef QEL_SHA512_VSTEP
#undef QEL_SHA512_VNEXT

        // Feed-forward, mod 2^64.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// One-block entry used by SHA512_Transform, SHA512_Update and SHA512_Last.
void sha512_block_vector(u64 *state, const unsigned char *block)
{
    sha512_blocks_vector(state, block, 1);
}
#else
const bool sha512_vector_block_built = false;

void sha512_blocks_vector(u64 *state, const unsigned char *block, std::size_t n)
{
    sha512_blocks_portable(state, block, n);
}

// Without the SSE2 form, the one-block entry falls back to the portable one.
void sha512_block_vector(u64 *state, const unsigned char *block)
{
    sha512_block_portable(state, block);
}
#endif

// One-block entries over the multi-block forms.
void sha256_block_portable(u32 *state, const unsigned char *block)
{
    sha256_blocks_portable(state, block, 1);
}
void sha256_block_vector(u32 *state, const unsigned char *block)
{
    sha256_blocks_vector(state, block, 1);
}
void sha512_block_portable(u64 *state, const unsigned char *block)
{
    sha512_blocks_portable(state, block, 1);
}

#if QEL_X86_DISPATCH
// SHA extensions. SHA256RNDS2 takes the state as two registers, (A, B, E, F)
// and (C, D, G, H) with the first named word on top, and two rounds' W + K
// in the low words of a third. The schedule stays in four registers.
QEL_TARGET_SHA void sha256_blocks_sha_ni(u32 *state, const unsigned char *block, std::size_t n)
{
    // Byte order within each 32-bit word reversed: big-endian message words.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // state[0..3] with the lanes reordered to B, A, D, C from lane 0 up, that is C, D, A, B from
    // the top.
    const __m128i cdab =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xB1);
    // state[4..7] reversed: E in the top lane down to H in lane 0.
    const __m128i efgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1B);
    // Takes the upper 8 bytes of efgh (F, E) and the lower 8 of cdab (B, A), giving A, B, E, F
    // from the top.
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    // Mask 0xF0 takes lanes 2 and 3 from cdab (D, C) and lanes 0 and 1 from efgh (H, G), giving C,
    // D, G, H from the top.
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; n != 0; --n, block += 64) {
        // The chaining value before this block, kept for the feed-forward.
        const __m128i abef_saved = abef, cdgh_saved = cdgh;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i)), swap);
        // q counts groups of four rounds. m[q & 3] holds W[4q..4q+3], so the four registers form a
        // ring.
        _Pragma("GCC unroll 16") for (int q = 0; q < 16; ++q)
        {
            // W + K for rounds 4q to 4q+3.
            __m128i wk = _mm_add_epi32(
                m[q & 3], _mm_loadu_si128(reinterpret_cast<const __m128i *>(K256 + 4 * q)));
            // Two rounds on the low two words of wk. After two rounds the old A, B, E, F become
            // the new C, D, G, H, so the result is the new A, B, E, F and goes into the register
            // that held C, D, G, H.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            // 0x0E moves words 2 and 3 of wk into lanes 0 and 1 for the next two rounds.
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
            // The pair names swap twice per group: abef and cdgh are back in place.
            if (q < 12) {
                // W[4q+16..4q+19] from the groups 4q, 4q+4, 4q+8 and 4q+12.
                const __m128i w7 = _mm_alignr_epi8(m[(q + 3) & 3], m[(q + 2) & 3], 4);
                // msg1 gives W[4q..4q+3] plus s0 of the next four words, w7 adds W[4q+9..4q+12],
                // and msg2 adds s1 from m[(q+3)&3], covering the two words that depend on words of
                // the same group. Groups 12 to 15 would only produce W[64..79], which no round
                // reads.
                m[q & 3] = _mm_sha256msg2_epu32(
                    _mm_add_epi32(_mm_sha256msg1_epu32(m[q & 3], m[(q + 1) & 3]), w7),
                    m[(q + 3) & 3]);
            }
        }
        // Feed-forward in the paired layout: both operands keep the same word order, so the lanes
        // add word to word.
        abef = _mm_add_epi32(abef, abef_saved);
        cdgh = _mm_add_epi32(cdgh, cdgh_saved);
    }
    // feba is abef reversed, A in lane 0 up to F in lane 3; dchg holds G, H, C, D from lane 0 up.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    // Lanes 0 and 1 from feba (A, B) and lanes 2 and 3 from dchg (C, D) give state[0..3]; the
    // alignr below gives E, F, G, H for state[4..7]. The state is written back once, after all
    // blocks.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

} // namespace qel::detail

#undef QEL_W_PLAIN
#undef QEL_SHA512_EIGHT
#undef QEL_SHA512_SCHED
#undef QEL_SHA512_STEP
#undef QEL_SHA256_EIGHT
#undef QEL_SHA256_SCHED
#undef QEL_SHA256_STEP

// ---- SHA-256 -------------------------------------------------------------

namespace {

// The CPU is asked once per call, not per block.
void sha256_blocks(u32 *state, const unsigned char *block, std::size_t n)
{
#if QEL_X86_DISPATCH
    // SHA-512 has no SHA-extension form in this file, so only SHA-256 and SHA-1 take this branch.
    if (qel::cpu::use_sha_ni())
        return qel::detail::sha256_blocks_sha_ni(state, block, n);
#endif
    qel::detail::sha256_blocks_vector(state, block, n);
}

} // namespace

void SHA256_Init(SHA256_CTX *ctx)
{
    QEL_SHA2_REQUIRE(ctx != nullptr);
    // The initial hash values of FIPS 180-4 for SHA-256.
    static constexpr u32 iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, iv, sizeof iv);
    // bitcount is the only position record; the number of buffered bytes is derived from it.
    ctx->bitcount = 0;
}

// Hashes one block straight from the caller; neither buffer nor bitcount changes.
void SHA256_Transform(SHA256_CTX *ctx, const unsigned char *block)
{
    sha256_blocks(ctx->state, block, 1);
}

void SHA256_Update(SHA256_CTX *ctx, const unsigned char *data, std::size_t len)
{
    // A zero length returns before the null check, so data may be null when len is 0.
    if (len == 0)
        return;
    QEL_SHA2_REQUIRE(ctx != nullptr && data != nullptr);
    // Bytes already waiting in buffer, taken from the bit count before this call. For example, 70
    // bytes so far gives 560 bits, and 70 & 63 = 6.
    std::size_t have = static_cast<std::size_t>((ctx->bitcount >> 3) & 63);
    ctx->bitcount += static_cast<u64>(len) << 3;
    if (have) {
        const std::size_t room = 64 - have;
        // Strictly less: a block that becomes full is hashed at once, so buffer never rests full.
        if (len < room) {
            std::memcpy(ctx->buffer + have, data, len);
            return;
        }
        std::memcpy(ctx->buffer + have, data, room);
        sha256_blocks(ctx->state, ctx->buffer, 1);
        data += room;
        len -= room;
    }
    // Whole blocks are hashed from the caller's data with no copy.
    if (len >= 64) {
        sha256_blocks(ctx->state, data, len / 64);
        data += len & ~std::size_t(63);
        len &= 63;
    }
    // The tail lands at the start of buffer; the next call finds its length again as bitcount / 8
    // mod 64.
    if (len)
        std::memcpy(ctx->buffer, data, len);
}

void SHA256_Final(unsigned char *digest, SHA256_CTX *ctx)
{
    QEL_SHA2_REQUIRE(ctx != nullptr);
    // A null digest skips the padding and only wipes the context.
    if (digest != nullptr) {
        std::size_t have = static_cast<std::size_t>((ctx->bitcount >> 3) & 63);
        // Pads with 0x80, zeros to byte 56, then the 64-bit bit length big-endian. With 56 or more
        // bytes waiting (for example 60), have passes 56 after the 0x80, so an extra zero-filled
        // block is hashed first.
        ctx->buffer[have++] = 0x80;
        if (have > 56) {
            std::memset(ctx->buffer + have, 0, 64 - have);
            sha256_blocks(ctx->state, ctx->buffer, 1);
            have = 0;
        }
        std::memset(ctx->buffer + have, 0, 56 - have);
        store_be64(ctx->buffer + 56, ctx->bitcount);
        sha256_blocks(ctx->state, ctx->buffer, 1);
        // The eight state words, big-endian, make the 32-byte digest.
        for (int i = 0; i < 8; ++i)
            store_be32(digest + 4 * i, ctx->state[i]);
    }
    // The whole context, state included, is cleared, so it must be initialised again before
    // another message.
    qel::secure_clear(ctx, sizeof *ctx);
}

// ---- SHA-512 and SHA-384 -------------------------------------------------

void SHA512_Init(SHA512_CTX *ctx)
{
    QEL_SHA2_REQUIRE(ctx != nullptr);
    // The initial hash values of FIPS 180-4 for SHA-512.
    static constexpr u64 iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                  0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                  0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    std::memcpy(ctx->state, iv, sizeof iv);
    // bitcount[0] is the low and bitcount[1] the high word of a 128-bit bit count.
    ctx->bitcount[0] = ctx->bitcount[1] = 0;
}

void SHA384_Init(SHA384_CTX *ctx)
{
    QEL_SHA2_REQUIRE(ctx != nullptr);
    // SHA-384 differs from SHA-512 only in these initial values and its shorter output; update and
    // padding are shared.
    static constexpr u64 iv[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                  0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                  0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    std::memcpy(ctx->state, iv, sizeof iv);
    ctx->bitcount[0] = ctx->bitcount[1] = 0;
}

// Every SHA-512 block goes through the vector entry, which is the portable form where that form is
// not built.
void SHA512_Transform(SHA512_CTX *ctx, const unsigned char *block)
{
    qel::detail::sha512_block_vector(ctx->state, block);
}

void SHA512_Update(SHA512_CTX *ctx, const unsigned char *data, std::size_t len)
{
    if (len == 0)
        return;
    QEL_SHA2_REQUIRE(ctx != nullptr && data != nullptr);
    // Bytes waiting come from the low word alone: the high word only counts multiples of 2^64
    // bits, and 1024 bits divide those.
    std::size_t have = static_cast<std::size_t>((ctx->bitcount[0] >> 3) & 127);
    // 128-bit bit count: add len * 8 with the carry into the high word.
    const u64 add_lo = static_cast<u64>(len) << 3;
    // len >> 61 is the part of len * 8 above 64 bits, non-zero only when len is 2^61 or more.
    const u64 add_hi = static_cast<u64>(len) >> 61;
    ctx->bitcount[0] += add_lo;
    // The low word wrapped if it ended below add_lo, so one is carried into the high word. For
    // example, 2^64 - 8 plus 16 gives 8.
    ctx->bitcount[1] += add_hi + (ctx->bitcount[0] < add_lo ? 1 : 0);
    if (have) {
        const std::size_t room = 128 - have;
        // As in SHA256_Update, a block that fills is hashed at once.
        if (len < room) {
            std::memcpy(ctx->buffer + have, data, len);
            return;
        }
        std::memcpy(ctx->buffer + have, data, room);
        qel::detail::sha512_block_vector(ctx->state, ctx->buffer);
        data += room;
        len -= room;
    }
    // Whole 128-byte blocks are hashed straight from data.
    if (len >= 128) {
        qel::detail::sha512_blocks_vector(ctx->state, data, len / 128);
        data += len & ~std::size_t(127);
        len &= 127;
    }
    if (len)
        std::memcpy(ctx->buffer, data, len);
}

// SHA-384 shares SHA-512's update; the context is handed on as it is.
void SHA384_Update(SHA384_CTX *ctx, const unsigned char *data, std::size_t len)
{
    SHA512_Update(ctx, data, len);
}

// Pads the message and hashes the last block or two, leaving the result in state. The padding is
// the 0x80 byte, zeros to byte 112, then the 128-bit bit length, high word first.
void SHA512_Last(SHA512_CTX *ctx)
{
    std::size_t have = static_cast<std::size_t>((ctx->bitcount[0] >> 3) & 127);
    ctx->buffer[have++] = 0x80;
    // With 112 or more bytes waiting, the 16-byte length does not fit. For example, 112 gives have
    // = 113, so this block is padded and hashed and the length goes into a fresh one.
    if (have > 112) {
        std::memset(ctx->buffer + have, 0, 128 - have);
        qel::detail::sha512_block_vector(ctx->state, ctx->buffer);
        have = 0;
    }
    std::memset(ctx->buffer + have, 0, 112 - have);
    store_be64(ctx->buffer + 112, ctx->bitcount[1]);
    store_be64(ctx->buffer + 120, ctx->bitcount[0]);
    qel::detail::sha512_block_vector(ctx->state, ctx->buffer);
}

void SHA512_Final(unsigned char *digest, SHA512_CTX *ctx)
{
    QEL_SHA2_REQUIRE(ctx != nullptr);
    if (digest != nullptr) {
        SHA512_Last(ctx);
        // Eight words make the 64-byte SHA-512 digest.
        for (int i = 0; i < 8; ++i)
            store_be64(digest + 8 * i, ctx->state[i]);
    }
    qel::secure_clear(ctx, sizeof *ctx);
}

void SHA384_Final(unsigned char *digest, SHA384_CTX *ctx)
{
    QEL_SHA2_REQUIRE(ctx != nullptr);
    if (digest != nullptr) {
        SHA512_Last(ctx);
        // SHA-384 outputs the first six state words, 48 bytes.
        for (int i = 0; i < 6; ++i)
            store_be64(digest + 8 * i, ctx->state[i]);
    }
    qel::secure_clear(ctx, sizeof *ctx);
}

// ---- one-shot ------------------------------------------------------------

void sha256(unsigned char *out, const void *in, std::size_t len)
{
    // The Final call clears ctx, so the one-shots need no wipe of their own.
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, static_cast<const unsigned char *>(in), len);
    SHA256_Final(out, &ctx);
}

void sha384(unsigned char *out, const void *in, std::size_t len)
{
    SHA384_CTX ctx;
    SHA384_Init(&ctx);
    SHA384_Update(&ctx, static_cast<const unsigned char *>(in), len);
    SHA384_Final(out, &ctx);
}

void sha512(unsigned char *out, const void *in, std::size_t len)
{
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    SHA512_Update(&ctx, static_cast<const unsigned char *>(in), len);
    SHA512_Final(out, &ctx);
}
