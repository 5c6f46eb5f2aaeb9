// SHA3-256 and SHA3-512 (FIPS 202) over the Keccak sponge. Kept small by
// design: the rho offsets and the iota constants are generated while the
// permutation runs instead of being stored as tables.
#include "digest.h"

#include "bytes.h"
#include "qel_util.h"

#include <cstring>

namespace {

using qel::bytes::load_le64;
using qel::bytes::rotl64;
using qel::bytes::store_le64;
using u64 = std::uint64_t;

constexpr unsigned char sha3_suffix = 0x06;

inline unsigned lane_index(unsigned x, unsigned y) { return x + 5 * y; }

} // namespace

int LFSR86540(std::uint8_t *lfsr)
{
    const int result = (*lfsr & 0x01) != 0;
    if (*lfsr & 0x80)
        *lfsr = static_cast<std::uint8_t>((*lfsr << 1) ^ 0x71);
    else
        *lfsr = static_cast<std::uint8_t>(*lfsr << 1);
    return result;
}

void KeccakF1600_StatePermute(void *state)
{
    unsigned char *bytes = static_cast<unsigned char *>(state);
    u64 a[25];
    for (unsigned i = 0; i < 25; ++i)
        a[i] = load_le64(bytes + 8 * i);

    std::uint8_t lfsr = 0x01;
    for (int round = 0; round < 24; ++round) {
        // theta
        u64 c[5];
        for (unsigned x = 0; x < 5; ++x)
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (unsigned x = 0; x < 5; ++x) {
            const u64 d = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
            for (unsigned y = 0; y < 5; ++y)
                a[lane_index(x, y)] ^= d;
        }
        // rho and pi together, walking the pi positions from lane (1, 0)
        unsigned x = 1, y = 0;
        u64 current = a[lane_index(x, y)];
        for (unsigned t = 0; t < 24; ++t) {
            const unsigned r = ((t + 1) * (t + 2) / 2) % 64;
            const unsigned ny = (2 * x + 3 * y) % 5;
            x = y;
            y = ny;
            const u64 temp = a[lane_index(x, y)];
            a[lane_index(x, y)] = rotl64(current, r);
            current = temp;
        }
        // chi
        for (unsigned yy = 0; yy < 5; ++yy) {
            u64 row[5];
            for (unsigned xx = 0; xx < 5; ++xx)
                row[xx] = a[lane_index(xx, yy)];
            for (unsigned xx = 0; xx < 5; ++xx)
                a[lane_index(xx, yy)] = row[xx] ^ (~row[(xx + 1) % 5] & row[(xx + 2) % 5]);
        }
        // iota: bit j of the LFSR output goes to lane bit 2^j - 1
        for (unsigned j = 0; j < 7; ++j) {
            const unsigned bit = (1u << j) - 1;
            if (LFSR86540(&lfsr))
                a[0] ^= u64(1) << bit;
        }
    }

    for (unsigned i = 0; i < 25; ++i)
        store_le64(bytes + 8 * i, a[i]);
    qel::secure_clear(a, sizeof a);
}

void Keccak(unsigned int rate, unsigned int capacity, const unsigned char *in,
            unsigned long long in_len, unsigned char suffix, unsigned char *out,
            unsigned long long out_len)
{
    // A rate of 0 would absorb nothing and never finish: refused as well.
    if (rate + capacity != 1600 || rate % 8 != 0 || rate == 0)
        return;
    unsigned char state[200];
    std::memset(state, 0, sizeof state);
    const unsigned rate_bytes = rate / 8;

    // Absorb whole blocks, then the rest.
    unsigned block = 0;
    while (in_len > 0) {
        block = in_len < rate_bytes ? static_cast<unsigned>(in_len) : rate_bytes;
        for (unsigned i = 0; i < block; ++i)
            state[i] ^= in[i];
        in += block;
        in_len -= block;
        if (block == rate_bytes) {
            KeccakF1600_StatePermute(state);
            block = 0;
        }
    }

    // Padding: the domain suffix after the last byte, 0x80 at the end of
    // the rate block.
    state[block] ^= suffix;
    if ((suffix & 0x80) != 0 && block == rate_bytes - 1)
        KeccakF1600_StatePermute(state);
    state[rate_bytes - 1] ^= 0x80;
    KeccakF1600_StatePermute(state);

    // Squeeze.
    while (out_len > 0) {
        const unsigned n = out_len < rate_bytes ? static_cast<unsigned>(out_len) : rate_bytes;
        std::memcpy(out, state, n);
        out += n;
        out_len -= n;
        if (out_len > 0)
            KeccakF1600_StatePermute(state);
    }
    qel::secure_clear(state, sizeof state);
}

void FIPS202_SHA3_256(const unsigned char *in, unsigned int len, unsigned char *out)
{
    Keccak(1088, 512, in, len, sha3_suffix, out, SHA3_256_DIGEST_LEN);
}

void FIPS202_SHA3_512(const unsigned char *in, unsigned int len, unsigned char *out)
{
    Keccak(576, 1024, in, len, sha3_suffix, out, SHA3_512_DIGEST_LEN);
}

void sha3_256(unsigned char *out, const void *in, unsigned int len)
{
    FIPS202_SHA3_256(static_cast<const unsigned char *>(in), len, out);
}

void sha3_512(unsigned char *out, const void *in, unsigned int len)
{
    FIPS202_SHA3_512(static_cast<const unsigned char *>(in), len, out);
}
