// SHA-1 (FIPS 180-4). Message words and the length are big-endian.
#include "digest.h"

#include "bytes.h"
#include "qel_util.h"

#include <cstring>

namespace {

using qel::bytes::load_be32;
using qel::bytes::rotl32;
using qel::bytes::store_be32;
using u32 = std::uint32_t;

// One 64-byte block into the five chaining words. The schedule is a ring of
// 16 words, each extended in place as the rounds reach it.
void sha1_block(u32 *h, const unsigned char *block)
{
    u32 w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(block + 4 * i);
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

#define QEL_SHA1_W(i)                                                         \
    (w[(i) & 15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^            \
                              w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define QEL_SHA1_R(a, b, c, d, e, f, k, x)                                    \
    do {                                                                      \
        e += rotl32(a, 5) + (f) + (k) + (x);                                  \
        b = rotl32(b, 30);                                                    \
    } while (0)
#define QEL_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define QEL_F2(b, c, d) ((b) ^ (c) ^ (d))
#define QEL_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define QEL_R0(a, b, c, d, e, i) QEL_SHA1_R(a, b, c, d, e, QEL_F1(b, c, d), 0x5a827999u, w[i])
#define QEL_R1(a, b, c, d, e, i) QEL_SHA1_R(a, b, c, d, e, QEL_F1(b, c, d), 0x5a827999u, QEL_SHA1_W(i))
#define QEL_R2(a, b, c, d, e, i) QEL_SHA1_R(a, b, c, d, e, QEL_F2(b, c, d), 0x6ed9eba1u, QEL_SHA1_W(i))
#define QEL_R3(a, b, c, d, e, i) QEL_SHA1_R(a, b, c, d, e, QEL_F3(b, c, d), 0x8f1bbcdcu, QEL_SHA1_W(i))
#define QEL_R4(a, b, c, d, e, i) QEL_SHA1_R(a, b, c, d, e, QEL_F2(b, c, d), 0xca62c1d6u, QEL_SHA1_W(i))
#define QEL_FIVE(R, i)            \
    R(a, b, c, d, e, (i));        \
    R(e, a, b, c, d, (i) + 1);    \
    R(d, e, a, b, c, (i) + 2);    \
    R(c, d, e, a, b, (i) + 3);    \
    R(b, c, d, e, a, (i) + 4)

    QEL_FIVE(QEL_R0, 0);
    QEL_FIVE(QEL_R0, 5);
    QEL_FIVE(QEL_R0, 10);
    QEL_R0(a, b, c, d, e, 15);
    QEL_R1(e, a, b, c, d, 16);
    QEL_R1(d, e, a, b, c, 17);
    QEL_R1(c, d, e, a, b, 18);
    QEL_R1(b, c, d, e, a, 19);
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

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

} // namespace

void sha1_init(sha1_context *ctx)
{
    ctx->digest[0] = 0x67452301u;
    ctx->digest[1] = 0xefcdab89u;
    ctx->digest[2] = 0x98badcfeu;
    ctx->digest[3] = 0x10325476u;
    ctx->digest[4] = 0xc3d2e1f0u;
    ctx->digest[5] = ctx->digest[6] = ctx->digest[7] = 0;
    ctx->count_lo = 0;
    ctx->count_hi = 0;
    ctx->local = 0;
}

void sha1_transform(sha1_context *ctx)
{
    sha1_block(ctx->digest, ctx->data);
}

void sha1_update(sha1_context *ctx, const unsigned char *buf, unsigned count)
{
    if (count == 0)
        return;
    const u32 old_lo = ctx->count_lo;
    ctx->count_lo = old_lo + (u32(count) << 3);
    if (ctx->count_lo < old_lo)
        ctx->count_hi++;
    ctx->count_hi += u32(count) >> 29;

    if (ctx->local) {
        const unsigned room = 64 - static_cast<unsigned>(ctx->local);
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
    for (; count >= 64; buf += 64, count -= 64)
        sha1_block(ctx->digest, buf);
    if (count) {
        std::memcpy(ctx->data, buf, count);
        ctx->local = static_cast<int>(count);
    }
}

void sha1_transform_and_copy(unsigned char *out, sha1_context *ctx)
{
    sha1_transform(ctx);
    for (int i = 0; i < 5; ++i)
        store_be32(out + 4 * i, ctx->digest[i]);
}

void sha1_final(unsigned char *out, sha1_context *ctx)
{
    int have = ctx->local;
    ctx->data[have++] = 0x80;
    if (have > 56) {
        std::memset(ctx->data + have, 0, static_cast<std::size_t>(64 - have));
        sha1_transform(ctx);
        have = 0;
    }
    std::memset(ctx->data + have, 0, static_cast<std::size_t>(56 - have));
    store_be32(ctx->data + 56, ctx->count_hi);
    store_be32(ctx->data + 60, ctx->count_lo);
    sha1_transform_and_copy(out, ctx);
    ctx->local = 0;
}

void sha1(unsigned char *out, const void *in, unsigned int len)
{
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, static_cast<const unsigned char *>(in), len);
    sha1_final(out, &ctx);
    // The one-shot owns its context: leave nothing of the data behind.
    (void)qel::secure_wipe(&ctx, sizeof ctx);
}
