// MD5 (RFC 1321). Message words and the length are little-endian.
#include "digest.h"

#include "bytes.h"
#include "qel_util.h"

#include <cstring>

namespace {

using qel::bytes::load_le32;
using qel::bytes::rotl32;
using qel::bytes::store_le32;
using u32 = std::uint32_t;

// Picks y's bit where x has a 1 and z's bit where x has a 0. For x=1 the expression is z^(y^z)=y,
// and for x=0 it is z.
inline u32 F(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
// (x & z) and (y & ~z) have no bit in common, so their sum is G; as a sum
// the term without x can be added in before x, the newest value, is ready.
inline u32 G(u32 x, u32 y, u32 z) { return (x & z) + (y & ~z); }
// Bitwise parity of the three words.
inline u32 H(u32 x, u32 y, u32 z) { return x ^ y ^ z; }
inline u32 I(u32 x, u32 y, u32 z) { return y ^ (x | ~z); }

// One step: a takes the sum of itself, the message word, the constant and f(b,c,d), rotated left
// by s, plus b. The steps below rotate the argument order (a,b,c,d then d,a,b,c), so each variable
// is updated in turn without copies.
#define QEL_MD5_STEP(f, a, b, c, d, x, k, s) a = b + rotl32(a + (x) + (k) + f(b, c, d), s)

} // namespace

void MD5Transform(std::uint32_t *buf, const unsigned char *block)
{
    u32 x[16];
    // Each block is read as sixteen little-endian words, whatever the host byte order.
    for (int i = 0; i < 16; ++i)
        x[i] = load_le32(block + 4 * i);
    // Working copies; buf keeps the chaining input, which is added back at the end.
    u32 a = buf[0], b = buf[1], c = buf[2], d = buf[3];

    QEL_MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    QEL_MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    QEL_MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    QEL_MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    QEL_MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    QEL_MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    QEL_MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    QEL_MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    QEL_MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    QEL_MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    QEL_MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    QEL_MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    QEL_MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    QEL_MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    QEL_MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    QEL_MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

    // Round two takes the words in the order (1+5i) mod 16: 1, 6, 11, 0, 5, and so on.
    QEL_MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    QEL_MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    QEL_MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    QEL_MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    QEL_MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    QEL_MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    QEL_MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    QEL_MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    QEL_MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    QEL_MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    QEL_MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    QEL_MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    QEL_MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    QEL_MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    QEL_MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    QEL_MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round three takes the words in the order (5+3i) mod 16: 5, 8, 11, 14, 1, and so on.
    QEL_MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    QEL_MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    QEL_MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    QEL_MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    QEL_MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    QEL_MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    QEL_MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    QEL_MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    QEL_MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    QEL_MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    QEL_MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    QEL_MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    QEL_MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    QEL_MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    QEL_MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    QEL_MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round four takes the words in the order 7i mod 16: 0, 7, 14, 5, 12, and so on.
    QEL_MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    QEL_MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    QEL_MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    QEL_MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    QEL_MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    QEL_MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    QEL_MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    QEL_MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    QEL_MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    QEL_MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    QEL_MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    QEL_MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    QEL_MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    QEL_MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    QEL_MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    QEL_MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

    // The feed-forward adds each working word into the chaining word, mod 2^32.
    buf[0] += a;
    buf[1] += b;
    buf[2] += c;
    buf[3] += d;
    // The words are a copy of the block, which may hold key bytes (the key
    // derivation digests the key and salt).
    qel::secure_clear(x, sizeof x);
}

#undef QEL_MD5_STEP

// Only the chaining words and the bit count are set; the block buffer needs no zeroing, because
// the bytes waiting in it are counted from bits.
void MD5Init(md5_context *ctx)
{
    ctx->buf[0] = 0x67452301;
    ctx->buf[1] = 0xefcdab89;
    ctx->buf[2] = 0x98badcfe;
    ctx->buf[3] = 0x10325476;
    ctx->bits[0] = 0;
    ctx->bits[1] = 0;
}

void MD5Update(md5_context *ctx, const unsigned char *buf, unsigned len)
{
    // An empty update leaves the context untouched.
    if (len == 0)
        return;
    // Bytes already waiting in the block buffer, from the bit count.
    unsigned have = (ctx->bits[0] >> 3) & 0x3f;
    const u32 old_lo = ctx->bits[0];
    // If adding len*8 wraps the low word, the sum comes out below old_lo, so one is carried into
    // the high word.
    ctx->bits[0] = old_lo + (u32(len) << 3);
    if (ctx->bits[0] < old_lo)
        ctx->bits[1]++;
    // The three top bits of len that the shift dropped go to the high word. For example, len
    // 0x20000000 adds 0 to the low word (it wraps) and 1 to the high word, which is 2^32 bits.
    ctx->bits[1] += u32(len) >> 29;

    if (have) {
        const unsigned room = 64 - have;
        // Too little to finish the block, so the bytes stay buffered. For example, with have 60
        // and len 3, room is 4 and the bytes land at 60..62.
        if (len < room) {
            std::memcpy(ctx->in + have, buf, len);
            return;
        }
        std::memcpy(ctx->in + have, buf, room);
        MD5Transform(ctx->buf, ctx->in);
        buf += room;
        len -= room;
    }
    // Whole blocks are hashed straight from the caller's buffer without copying.
    for (; len >= 64; buf += 64, len -= 64)
        MD5Transform(ctx->buf, buf);
    // The tail goes to the buffer's start, which matches have = (bits>>3) & 63 on the next call.
    if (len)
        std::memcpy(ctx->in, buf, len);
}

void MD5Final(unsigned char *digest, md5_context *ctx)
{
    unsigned have = (ctx->bits[0] >> 3) & 0x3f;
    // have is at most 63, so the 0x80 marker always fits.
    ctx->in[have++] = 0x80;
    // Past byte 56 there is no room left for the 8-byte length. With 55 bytes buffered, the marker
    // ends at 56 and one block is enough; with 56 bytes buffered, have becomes 57 and an extra
    // zero-filled block is hashed first.
    if (have > 56) {
        std::memset(ctx->in + have, 0, 64 - have);
        MD5Transform(ctx->buf, ctx->in);
        have = 0;
    }
    std::memset(ctx->in + have, 0, 56 - have);
    // The bit count is stored low word first, little-endian; the padding was written into the
    // buffer directly, so it never entered the count.
    store_le32(ctx->in + 56, ctx->bits[0]);
    store_le32(ctx->in + 60, ctx->bits[1]);
    MD5Transform(ctx->buf, ctx->in);
    for (int i = 0; i < 4; ++i)
        store_le32(digest + 4 * i, ctx->buf[i]);
    // Chaining words, count and buffer are all cleared, so the context must go through MD5Init
    // again before reuse.
    qel::secure_clear(ctx, sizeof *ctx);
}

// Init, a single update and final on a stack context, which MD5Final leaves cleared.
void md5(unsigned char *out, const void *in, unsigned int len)
{
    md5_context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, static_cast<const unsigned char *>(in), len);
    MD5Final(out, &ctx);
}
