// SHA-1 (FIPS 180-4). Message words and the length are big-endian.
#include "digest.h"

#include "bytes.h"
#include "cpu_features.h"
#include "sha1_block.h"
#include "qel_util.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if QEL_X86_DISPATCH
#include <immintrin.h>
#endif

namespace qel::detail {

using qel::bytes::load_be32;
using qel::bytes::rotl32;
using qel::bytes::store_be32;
using u32 = std::uint32_t;

// Portable form: the schedule is a ring of 16 words, each extended in place
// as the rounds reach it. It is wiped once after the last block: it may hold
// words of a key pad.
void sha1_blocks_portable(u32 *h, const unsigned char *block, std::size_t n)
{
    // A ring of 16 words is enough because W[t] reads only W[t-3], W[t-8], W[t-14] and W[t-16].
    // Slot t & 15 holds W[t-16] until round t overwrites it with W[t].
    u32 w[16];
    for (; n != 0; --n, block += 64) {
        // Rounds 0 to 15 use the message words as loaded; the ring is extended only from round 16
        // on.
        for (int i = 0; i < 16; ++i)
            w[i] = load_be32(block + 4 * i);
        // Working copies: the chaining words in h stay untouched until the block's 80 rounds are
        // done, then are added back below.
        u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

// Extends the ring in place and yields W[i]. Slots (i+13)&15, (i+8)&15, (i+2)&15 and i&15 hold
// W[i-3], W[i-8], W[i-14] and W[i-16]; for i = 16 that is slots 13, 8, 2 and 0, and the result
// replaces slot 0.
#define QEL_SHA1_W(i) \
    (w[(i)&15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// One round without moving any variable: e takes the new A value and b is rotated into the new C,
// so the next round is written with the five names shifted right by one.
#define QEL_SHA1_R(a, b, c, d, e, f, k, x)   \
    do {                                     \
        e += rotl32(a, 5) + (f) + (k) + (x); \
        b = rotl32(b, 30);                   \
    } while (0)
// F1 takes each bit from c where b has a 1 and from d where b has a 0, in three operations; F2 is
// parity and F3 is majority.
#define QEL_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define QEL_F2(b, c, d) ((b) ^ (c) ^ (d))
#define QEL_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// R0 reads the loaded word directly; R1 to R4 extend the schedule as they go and differ only in
// function and constant.
#define QEL_R0(a, b, c, d, e, i) QEL_SHA1_R(a, b, c, d, e, QEL_F1(b, c, d), 0x5a827999u, w[i])
#define QEL_R1(a, b, c, d, e, i) \
    QEL_SHA1_R(a, b, c, d, e, QEL_F1(b, c, d), 0x5a827999u, QEL_SHA1_W(i))
#define QEL_R2(a, b, c, d, e, i) \
    QEL_SHA1_R(a, b, c, d, e, QEL_F2(b, c, d), 0x6ed9eba1u, QEL_SHA1_W(i))
#define QEL_R3(a, b, c, d, e, i) \
    QEL_SHA1_R(a, b, c, d, e, QEL_F3(b, c, d), 0x8f1bbcdcu, QEL_SHA1_W(i))
#define QEL_R4(a, b, c, d, e, i) \
    QEL_SHA1_R(a, b, c, d, e, QEL_F2(b, c, d), 0xca62c1d6u, QEL_SHA1_W(i))
// Five rounds with the names rotated by one each time. After five rounds the rotation is back
// where it began, so every group of five opens with a, b, c, d, e.
#define QEL_FIVE(R, i)         \
    R(a, b, c, d, e, (i));     \
    R(e, a, b, c, d, (i) + 1); \
    R(d, e, a, b, c, (i) + 2); \
    R(c, d, e, a, b, (i) + 3); \
    R(b, c, d, e, a, (i) + 4)

        QEL_FIVE(QEL_R0, 0);
        QEL_FIVE(QEL_R0, 5);
        QEL_FIVE(QEL_R0, 10);
        // Round 15 still reads a loaded word, while rounds 16 to 19 keep F1 but must extend the
        // schedule. This group of five is therefore written out by hand with the same name
        // rotation.
        QEL_R0(a, b, c, d, e, 15);
        QEL_R1(e, a, b, c, d, 16);
        QEL_R1(d, e, a, b, c, 17);
        QEL_R1(c, d, e, a, b, 18);
        QEL_R1(b, c, d, e, a, 19);
        // Rounds 20 to 39 use parity, 40 to 59 use majority, and 60 to 79 use parity again with
        // the fourth constant.
        QEL_FIVE(QEL_R2, 20);
        QEL_FIVE(QEL_R2, 25);
        QEL_FIVE(QEL_R2, 30);
        QEL_FIVE(QEL_R2, 35);
        QEL_FIVE(QEL_R3, 40);
        QEL_FIVE(QEL_R3, 45);
        QEL_FIVE(QEL_R3, 50);
        QEL_FIVE(QEL_R3, 55);
        QEL_FIVE(QEL_R4, 60);
        QEL_FIVE(QEL_R4, 65);
        QEL_FIVE(QEL_R4, 70);
        QEL_FIVE(QEL_R4, 75);

#undef QEL_FIVE
#undef QEL_R0
#undef QEL_R1
#undef QEL_R2
#undef QEL_R3
#undef QEL_R4
#undef QEL_F1
#undef QEL_F2
#undef QEL_F3
#undef QEL_SHA1_R
#undef QEL_SHA1_W

        // Feed-forward: the block's result is the sum, mod 2^32, of the old chaining words and the
        // working variables.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    // Cleared once after all n blocks rather than per block; only the ring of the last block is
    // left in it by then.
    qel::secure_clear(w, sizeof w);
}

// One-block entry over the multi-block form.
void sha1_block_portable(u32 *h, const unsigned char *block) { sha1_blocks_portable(h, block, 1); }

#if defined(__SSE2__)
// Tells sha1_block.h users whether sha1_block_vector runs the SSE2 code in this build.
const bool sha1_vector_block_built = true;

// SSE2 form: the schedule runs four words at a time in vector registers,
// sixteen rounds ahead of its use, so its serial chain hides behind the
// rounds. wk[t] = W[t] + K[t], wiped once after the last block.
void sha1_blocks_vector(u32 *h, const unsigned char *block, std::size_t n)
{
    // Holds W[t] + K[t] for every round of one block. The 16-byte alignment is needed because
    // store_wk writes with the aligned _mm_store_si128.
    alignas(16) u32 wk[80];
    for (; n != 0; --n, block += 64) {
        // SSE2 has no 32-bit lane rotate, so a rotation by one is two shifts and an OR.
        auto rotl1 = [](__m128i v) {
            return _mm_or_si128(_mm_slli_epi32(v, 1), _mm_srli_epi32(v, 31));
        };
        // Big-endian words: swap the 16-bit halves, then the bytes of each half.
        auto load_be = [](const unsigned char *p) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // 0xB1 reorders each group of four 16-bit words as 1, 0, 3, 2, swapping the halves of
            // each 32-bit word. With the byte swap below, bytes 00 01 02 03 become 02 03 00 01 and
            // then 03 02 01 00.
            v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
            return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        };
        // K0 to K3 are broadcast to all four lanes, one constant per stretch of twenty rounds.
        const __m128i k0 = _mm_set1_epi32(static_cast<int>(0x5a827999u));
        const __m128i k1 = _mm_set1_epi32(static_cast<int>(0x6ed9eba1u));
        const __m128i k2 = _mm_set1_epi32(static_cast<int>(0x8f1bbcdcu));
        const __m128i k3 = _mm_set1_epi32(static_cast<int>(0xca62c1d6u));
        auto store_wk = [&](int t, __m128i w) {
            // A group of four never straddles a change of constant, since 20, 40 and 60 are
            // multiples of 4.
            const __m128i k = t < 20 ? k0 : t < 40 ? k1 : t < 60 ? k2 : k3;
            _mm_store_si128(reinterpret_cast<__m128i *>(wk + t), _mm_add_epi32(w, k));
        };
        // x0..x7 hold W[t-32..t-1], four words each (the older half is filled
        // as the schedule runs).
        __m128i x0 = _mm_setzero_si128(), x1 = x0, x2 = x0, x3 = x0;
        // x4..x7 start as W[0..15]. x0..x3 are zero here and are read only by the t >= 32 step,
        // after four shifts have filled them with W[0..15].
        __m128i x4 = load_be(block), x5 = load_be(block + 16);
        __m128i x6 = load_be(block + 32), x7 = load_be(block + 48);
        // The first sixteen words need no schedule, only their constant.
        store_wk(0, x4);
        store_wk(4, x5);
        store_wk(8, x6);
        store_wk(12, x7);

// Slides the window by one group: the oldest four words drop out of x0 and the new group r enters
// x7.
#define QEL_SHA1_SHIFT(r) \
    x0 = x1;              \
    x1 = x2;              \
    x2 = x3;              \
    x3 = x4;              \
    x4 = x5;              \
    x5 = x6;              \
    x6 = x7;              \
    x7 = (r)
        // t = 16..31: W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]). Word
        // t+3 needs word t of its own group: the group is computed without that
        // term, then rotl1(W[t]) is XORed into its last word (rotl1 distributes
        // over XOR).
#define QEL_SHA1_SCHED16(t)                                                                  \
    do {                                                                                     \
        const __m128i w14 =                                                                  \
            _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(x4), _mm_castsi128_pd(x5), 1)); \
        const __m128i w3 = _mm_srli_si128(x7, 4);                                            \
        __m128i r = rotl1(_mm_xor_si128(_mm_xor_si128(x4, w14), _mm_xor_si128(x6, w3)));     \
        r = _mm_xor_si128(r, rotl1(_mm_slli_si128(r, 12)));                                  \
        store_wk((t), r);                                                                    \
        QEL_SHA1_SHIFT(r);                                                                   \
    } while (0)
        // t = 32..79: the same recurrence applied twice gives
        // W[t] = rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]), with no dependence
        // inside a group of four and a shorter chain between groups.
#define QEL_SHA1_SCHED32(t)                                                                  \
    do {                                                                                     \
        const __m128i w6 =                                                                   \
            _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(x6), _mm_castsi128_pd(x7), 1)); \
        const __m128i v = _mm_xor_si128(_mm_xor_si128(w6, x4), _mm_xor_si128(x1, x0));       \
        const __m128i r = _mm_or_si128(_mm_slli_epi32(v, 2), _mm_srli_epi32(v, 30));         \
        store_wk((t), r);                                                                    \
        QEL_SHA1_SHIFT(r);                                                                   \
    } while (0)
// Every use passes a literal t, so each expansion keeps one branch once the condition folds.
#define QEL_SHA1_SCHED(t)        \
    do {                         \
        if ((t) < 32)            \
            QEL_SHA1_SCHED16(t); \
        else                     \
            QEL_SHA1_SCHED32(t); \
    } while (0)

        // The variables rotate by renaming: each round names them shifted by one.
#define QEL_SHA1_R(f, a, b, c, d, e, t)         \
    do {                                        \
        e += rotl32(a, 5) + f(b, c, d) + wk[t]; \
        b = rotl32(b, 30);                      \
    } while (0)
#define QEL_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define QEL_F2(b, c, d) ((b) ^ (c) ^ (d))
#define QEL_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

        // The schedule runs sixteen rounds ahead: SCHED(16) is computed before round 0, and each
        // later group before the four rounds it trails by sixteen. wk[t] is therefore written well
        // before round t reads it, while wk[0..15] were stored above.
        u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        QEL_SHA1_SCHED(16);
        // Round 0 starts with the names in order. Each later round names them shifted right by
        // one, so they line up again every five rounds.
        QEL_SHA1_R(QEL_F1, a, b, c, d, e, 0);
        QEL_SHA1_R(QEL_F1, e, a, b, c, d, 1);
        QEL_SHA1_R(QEL_F1, d, e, a, b, c, 2);
        QEL_SHA1_R(QEL_F1, c, d, e, a, b, 3);
        QEL_SHA1_SCHED(20);
        QEL_SHA1_R(QEL_F1, b, c, d, e, a, 4);
        QEL_SHA1_R(QEL_F1, a, b, c, d, e, 5);
        QEL_SHA1_R(QEL_F1, e, a, b, c, d, 6);
        QEL_SHA1_R(QEL_F1, d, e, a, b, c, 7);
        QEL_SHA1_SCHED(24);
        QEL_SHA1_R(QEL_F1, c, d, e, a, b, 8);
        QEL_SHA1_R(QEL_F1, b, c, d, e, a, 9);
        QEL_SHA1_R(QEL_F1, a, b, c, d, e, 10);
        QEL_SHA1_R(QEL_F1, e, a, b, c, d, 11);
        QEL_SHA1_SCHED(28);
        QEL_SHA1_R(QEL_F1, d, e, a, b, c, 12);
        QEL_SHA1_R(QEL_F1, c, d, e, a, b, 13);
        QEL_SHA1_R(QEL_F1, b, c, d, e, a, 14);
        QEL_SHA1_R(QEL_F1, a, b, c, d, e, 15);
        QEL_SHA1_SCHED(32);
        QEL_SHA1_R(QEL_F1, e, a, b, c, d, 16);
        QEL_SHA1_R(QEL_F1, d, e, a, b, c, 17);
        QEL_SHA1_R(QEL_F1, c, d, e, a, b, 18);
        QEL_SHA1_R(QEL_F1, b, c, d, e, a, 19);
        QEL_SHA1_SCHED(36);
        // Round 20 switches to parity; the matching constant is already folded into wk by
        // store_wk.
        QEL_SHA1_R(QEL_F2, a, b, c, d, e, 20);
        QEL_SHA1_R(QEL_F2, e, a, b, c, d, 21);
        QEL_SHA1_R(QEL_F2, d, e, a, b, c, 22);
        QEL_SHA1_R(QEL_F2, c, d, e, a, b, 23);
        QEL_SHA1_SCHED(40);
        QEL_SHA1_R(QEL_F2, b, c, d, e, a, 24);
        QEL_SHA1_R(QEL_F2, a, b, c, d, e, 25);
        QEL_SHA1_R(QEL_F2, e, a, b, c, d, 26);
        QEL_SHA1_R(QEL_F2, d, e, a, b, c, 27);
        QEL_SHA1_SCHED(44);
        QEL_SHA1_R(QEL_F2, c, d, e, a, b, 28);
        QEL_SHA1_R(QEL_F2, b, c, d, e, a, 29);
        QEL_SHA1_R(QEL_F2, a, b, c, d, e, 30);
        QEL_SHA1_R(QEL_F2, e, a, b, c, d, 31);
        QEL_SHA1_SCHED(48);
        QEL_SHA1_R(QEL_F2, d, e, a, b, c, 32);
        QEL_SHA1_R(QEL_F2, c, d, e, a, b, 33);
        QEL_SHA1_R(QEL_F2, b, c, d, e, a, 34);
        QEL_SHA1_R(QEL_F2, a, b, c, d, e, 35);
        QEL_SHA1_SCHED(52);
        QEL_SHA1_R(QEL_F2, e, a, b, c, d, 36);
        QEL_SHA1_R(QEL_F2, d, e, a, b, c, 37);
        QEL_SHA1_R(QEL_F2, c, d, e, a, b, 38);
        QEL_SHA1_R(QEL_F2, b, c, d, e, a, 39);
        QEL_SHA1_SCHED(56);
        // Round 40 switches to majority.
        QEL_SHA1_R(QEL_F3, a, b, c, d, e, 40);
        QEL_SHA1_R(QEL_F3, e, a, b, c, d, 41);
        QEL_SHA1_R(QEL_F3, d, e, a, b, c, 42);
        QEL_SHA1_R(QEL_F3, c, d, e, a, b, 43);
        QEL_SHA1_SCHED(60);
        QEL_SHA1_R(QEL_F3, b, c, d, e, a, 44);
        QEL_SHA1_R(QEL_F3, a, b, c, d, e, 45);
        QEL_SHA1_R(QEL_F3, e, a, b, c, d, 46);
        QEL_SHA1_R(QEL_F3, d, e, a, b, c, 47);
        QEL_SHA1_SCHED(64);
        QEL_SHA1_R(QEL_F3, c, d, e, a, b, 48);
        QEL_SHA1_R(QEL_F3, b, c, d, e, a, 49);
        QEL_SHA1_R(QEL_F3, a, b, c, d, e, 50);
        QEL_SHA1_R(QEL_F3, e, a, b, c, d, 51);
        QEL_SHA1_SCHED(68);
        QEL_SHA1_R(QEL_F3, d, e, a, b, c, 52);
        QEL_SHA1_R(QEL_F3, c, d, e, a, b, 53);
        QEL_SHA1_R(QEL_F3, b, c, d, e, a, 54);
        QEL_SHA1_R(QEL_F3, a, b, c, d, e, 55);
        QEL_SHA1_SCHED(72);
        QEL_SHA1_R(QEL_F3, e, a, b, c, d, 56);
        QEL_SHA1_R(QEL_F3, d, e, a, b, c, 57);
        QEL_SHA1_R(QEL_F3, c, d, e, a, b, 58);
        QEL_SHA1_R(QEL_F3, b, c, d, e, a, 59);
        // The last group, W[76..79], is produced here. Rounds 64 to 79 read only wk and need no
        // further schedule step.
        QEL_SHA1_SCHED(76);
        // Round 60 returns to parity, with the fourth constant carried in wk.
        QEL_SHA1_R(QEL_F2, a, b, c, d, e, 60);
        QEL_SHA1_R(QEL_F2, e, a, b, c, d, 61);
        QEL_SHA1_R(QEL_F2, d, e, a, b, c, 62);
        QEL_SHA1_R(QEL_F2, c, d, e, a, b, 63);
        QEL_SHA1_R(QEL_F2, b, c, d, e, a, 64);
        QEL_SHA1_R(QEL_F2, a, b, c, d, e, 65);
        QEL_SHA1_R(QEL_F2, e, a, b, c, d, 66);
        QEL_SHA1_R(QEL_F2, d, e, a, b, c, 67);
        QEL_SHA1_R(QEL_F2, c, d, e, a, b, 68);
        QEL_SHA1_R(QEL_F2, b, c, d, e, a, 69);
        QEL_SHA1_R(QEL_F2, a, b, c, d, e, 70);
        QEL_SHA1_R(QEL_F2, e, a, b, c, d, 71);
        QEL_SHA1_R(QEL_F2, d, e, a, b, c, 72);
        QEL_SHA1_R(QEL_F2, c, d, e, a, b, 73);
        QEL_SHA1_R(QEL_F2, b, c, d, e, a, 74);
        QEL_SHA1_R(QEL_F2, a, b, c, d, e, 75);
        QEL_SHA1_R(QEL_F2, e, a, b, c, d, 76);
        QEL_SHA1_R(QEL_F2, d, e, a, b, c, 77);
        QEL_SHA1_R(QEL_F2, c, d, e, a, b, 78);
        QEL_SHA1_R(QEL_F2, b, c, d, e, a, 79);

#undef QEL_F1
#undef QEL_F2
#undef QEL_F3
#undef QEL_SHA1_R
#undef QEL_SHA1_SCHED
#undef QEL_SHA1_SCHED16
#undef QEL_SHA1_SCHED32
#undef QEL_SHA1_SHIFT

        // Feed-forward, mod 2^32, as in the portable form.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    // By now wk holds the W + K values of the last block only, since each block overwrote all 80
    // entries.
    qel::secure_clear(wk, sizeof wk);
}
#else
// Without SSE2 the vector name falls back to the portable form, and this flag reports that.
const bool sha1_vector_block_built = false;

void sha1_blocks_vector(u32 *h, const unsigned char *block, std::size_t n)
{
    sha1_blocks_portable(h, block, n);
}
#endif

// One-block entry over the multi-block vector form.
void sha1_block_vector(u32 *h, const unsigned char *block) { sha1_blocks_vector(h, block, 1); }

#if QEL_X86_DISPATCH
// SHA extensions. The state is kept as A..D in one register (A in the top
// word) and E in the top word of another; message words are byte-reversed
// so that W[t] of a group of four sits in the top word. Everything stays in
// registers.
QEL_TARGET_SHA void sha1_blocks_sha_ni(u32 *h, const unsigned char *block, std::size_t n)
{
    // Byte i of the result is byte 15 - i of the input, so the whole 16-byte load is reversed. The
    // first message word, read big-endian, lands in the top lane and later words in the lower
    // lanes.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // h[0..3] are loaded with A in lane 0, then 0x1B reverses the four lanes so A sits on top.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    // E goes in the top lane with lanes 0 to 2 zero, so adding it to the first message group at
    // round 0 changes only that group's top word.
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; n != 0; --n, block += 64) {
        // The chaining value before this block, added back after round 79.
        const __m128i abcd_saved = abcd, e_saved = e0;
        __m128i m0, m1, m2, m3, wk, prev;
#define QEL_SHA1_LOAD(i) \
    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * (i))), reverse)
        // Four rounds with E taken from the state four rounds back.
#define QEL_SHA1_QUAD(m, f)            \
    wk = _mm_sha1nexte_epu32(prev, m); \
    prev = abcd;                       \
    abcd = _mm_sha1rnds4_epu32(abcd, wk, f)
        // W[t..t+3] from the four groups before it: m_old holds W[t-16..t-13].
#define QEL_SHA1_NEXT(m_old, m1_, m2_, m3_) \
    m_old = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m_old, m1_), m2_), m3_)

        m0 = QEL_SHA1_LOAD(0);
        m1 = QEL_SHA1_LOAD(1);
        m2 = QEL_SHA1_LOAD(2);
        m3 = QEL_SHA1_LOAD(3);
        // For rounds 0 to 3, E is the real chaining word, so it is added to W[0] directly. Later
        // groups derive E with sha1nexte from the A of four rounds earlier.
        wk = _mm_add_epi32(e0, m0);
        prev = abcd;
        // The immediate selects function and constant: 0 for rounds 0 to 19, 1 for 20 to 39, 2 for
        // 40 to 59, 3 for 60 to 79.
        abcd = _mm_sha1rnds4_epu32(abcd, wk, 0); // rounds 0-3
        QEL_SHA1_QUAD(m1, 0); // 4-7
        QEL_SHA1_QUAD(m2, 0); // 8-11
        QEL_SHA1_QUAD(m3, 0); // 12-15
        // Groups 4 to 19 (rounds 16 to 79), the function changing every
        // five groups.
#define QEL_SHA1_STEP(ma, mb, mc, md, f) \
    QEL_SHA1_NEXT(ma, mb, mc, md);       \
    QEL_SHA1_QUAD(ma, f)
// The four message registers rotate roles. After four steps each has been replaced once, and the
// pattern repeats.
#define QEL_SHA1_FOUR(f0, f1, f2, f3)  \
    QEL_SHA1_STEP(m0, m1, m2, m3, f0); \
    QEL_SHA1_STEP(m1, m2, m3, m0, f1); \
    QEL_SHA1_STEP(m2, m3, m0, m1, f2); \
    QEL_SHA1_STEP(m3, m0, m1, m2, f3)
        // Group g (rounds 4g to 4g+3) uses function g / 5. Here group 4 (rounds 16 to 19) still
        // uses 0 and groups 5 to 7 use 1; the next three lines follow the same mapping.
        QEL_SHA1_FOUR(0, 1, 1, 1);
        QEL_SHA1_FOUR(1, 1, 2, 2);
        QEL_SHA1_FOUR(2, 2, 2, 3);
        QEL_SHA1_FOUR(3, 3, 3, 3);
#undef QEL_SHA1_FOUR
#undef QEL_SHA1_STEP
#undef QEL_SHA1_NEXT
#undef QEL_SHA1_QUAD
#undef QEL_SHA1_LOAD
        // prev holds the A of four rounds back: its rotation is the last E.
        e0 = _mm_sha1nexte_epu32(prev, e_saved);
        // Feed-forward of A to D; E was fed forward just above through sha1nexte with the saved E.
        abcd = _mm_add_epi32(abcd, abcd_saved);
    }
    // The state stays in registers across all blocks and is written back once; 0x1B restores A to
    // D in h[0..3]. With n == 0, h is rewritten with its own values.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    // E is in lane 3; _mm_extract_epi32 is an SSE4.1 instruction.
    h[4] = static_cast<u32>(_mm_extract_epi32(e0, 3));
}
#endif

} // namespace qel::detail

namespace {

using qel::bytes::store_be32;
using u32 = std::uint32_t;

// The CPU is asked once per call, not per block.
void sha1_blocks(std::uint32_t *h, const unsigned char *block, std::size_t n)
{
#if QEL_X86_DISPATCH
    if (qel::cpu::use_sha_ni())
        return qel::detail::sha1_blocks_sha_ni(h, block, n);
#endif
    // The vector form, which is the portable form in builds without SSE2.
    qel::detail::sha1_blocks_vector(h, block, n);
}

} // namespace

// The five initial chaining words of FIPS 180-4. The context has room for eight digest words; the
// last three are zeroed, and no code here reads them.
void sha1_init(sha1_context *ctx)
{
    ctx->digest[0] = 0x67452301u;
    ctx->digest[1] = 0xefcdab89u;
    ctx->digest[2] = 0x98badcfeu;
    ctx->digest[3] = 0x10325476u;
    ctx->digest[4] = 0xc3d2e1f0u;
    ctx->digest[5] = ctx->digest[6] = ctx->digest[7] = 0;
    // count_hi:count_lo is the message length in bits; local is the number of bytes waiting in
    // data.
    ctx->count_lo = 0;
    ctx->count_hi = 0;
    ctx->local = 0;
}

// Hashes the 64 bytes in data as one block; the length counters and local are not touched.
void sha1_transform(sha1_context *ctx) { sha1_blocks(ctx->digest, ctx->data, 1); }

void sha1_update(sha1_context *ctx, const unsigned char *buf, unsigned count)
{
    if (count == 0)
        return;
    // Adds count * 8 to the 64-bit bit length. The low word wraps on overflow, which shows as the
    // sum being below the old value: 0xFFFFFFF8 + 16 = 8, so the high word gets 1.
    const u32 old_lo = ctx->count_lo;
    ctx->count_lo = old_lo + (u32(count) << 3);
    if (ctx->count_lo < old_lo)
        ctx->count_hi++;
    // Adds the bits of count * 8 above 32. For example, count = 0x20000000 adds 0 to the low word
    // and 1 here.
    ctx->count_hi += u32(count) >> 29;

    // Completes a partly filled block first; for example, local = 60 leaves room for 4 bytes.
    if (ctx->local) {
        const unsigned room = 64 - static_cast<unsigned>(ctx->local);
        // Strictly less: when count equals room the block fills and is hashed now, so local never
        // rests at 64.
        if (count < room) {
            std::memcpy(ctx->data + ctx->local, buf, count);
            ctx->local += static_cast<int>(count);
            return;
        }
        std::memcpy(ctx->data + ctx->local, buf, room);
        sha1_transform(ctx);
        buf += room;
        count -= room;
        ctx->local = 0;
    }
    // Whole blocks are hashed straight from the caller's buffer, with no copy into data.
    if (count >= 64) {
        sha1_blocks(ctx->digest, buf, count / 64);
        // count & ~63 is the number of bytes just hashed; the rest, below 64, gets buffered.
        buf += count & ~63u;
        count &= 63;
    }
    // Reached only with local == 0, so the tail goes to the start of data.
    if (count) {
        std::memcpy(ctx->data, buf, count);
        ctx->local = static_cast<int>(count);
    }
}

// Hashes data as the final block and writes the five chaining words big-endian, 20 bytes in all.
void sha1_transform_and_copy(unsigned char *out, sha1_context *ctx)
{
    sha1_transform(ctx);
    for (int i = 0; i < 5; ++i)
        store_be32(out + 4 * i, ctx->digest[i]);
}

void sha1_final(unsigned char *out, sha1_context *ctx)
{
    // Padding is a 0x80 byte, then zeros, then the 64-bit bit length in the last 8 bytes of a
    // block.
    int have = ctx->local;
    ctx->data[have++] = 0x80;
    // If the 0x80 byte took position 56 or later, the length no longer fits. local = 56 gives have
    // = 57, so this block is zero-filled and hashed and the length goes into a new one; local = 55
    // gives have = 56 and fits.
    if (have > 56) {
        std::memset(ctx->data + have, 0, static_cast<std::size_t>(64 - have));
        sha1_transform(ctx);
        have = 0;
    }
    std::memset(ctx->data + have, 0, static_cast<std::size_t>(56 - have));
    // The high word of the bit length comes first, both words big-endian.
    store_be32(ctx->data + 56, ctx->count_hi);
    store_be32(ctx->data + 60, ctx->count_lo);
    sha1_transform_and_copy(out, ctx);
    // The digest words now hold the result, not the initial values, so sha1_init is needed before
    // the context takes another message.
    ctx->local = 0;
}

// len is an unsigned int, so one call covers fewer than 2^32 bytes; the bit count itself has 64
// bits.
void sha1(unsigned char *out, const void *in, unsigned int len)
{
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, static_cast<const unsigned char *>(in), len);
    sha1_final(out, &ctx);
    // The one-shot owns its context: leave nothing of the data behind.
    (void)qel::secure_wipe(&ctx, sizeof ctx);
}
