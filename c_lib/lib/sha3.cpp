// SHA3-256 and SHA3-512 (FIPS 202) over the Keccak sponge. The permutation
// is unrolled over the 25 lanes as 64-bit words; its rho offsets and iota
// constants are still those the FIPS 202 walk and round-constant register
// give, only worked out by the compiler instead of while the permutation runs.
#include "digest.h"

#include "bytes.h"
#include "qel_util.h"

#include <array>
#include <cstring>

namespace {

using qel::bytes::load_le64;
using qel::bytes::rotl64;
using qel::bytes::store_le64;
using u64 = std::uint64_t;

constexpr unsigned char sha3_suffix = 0x06;

constexpr unsigned lane_index(unsigned x, unsigned y) { return x + 5 * y; }

constexpr bool lfsr_step(std::uint8_t &lfsr)
{
    const bool result = (lfsr & 0x01) != 0;
    lfsr = static_cast<std::uint8_t>((lfsr & 0x80) ? (lfsr << 1) ^ 0x71 : lfsr << 1);
    return result;
}

// iota: bit j of the register's output goes to lane bit 2^j - 1.
constexpr std::array<u64, 24> make_round_constants()
{
    std::array<u64, 24> rc{};
    std::uint8_t lfsr = 0x01;
    for (auto &c : rc)
        for (unsigned j = 0; j < 7; ++j)
            if (lfsr_step(lfsr))
                c ^= u64(1) << ((1u << j) - 1);
    return rc;
}

// rho: (t + 1)(t + 2) / 2 mod 64 while walking the pi positions from (1, 0).
constexpr std::array<unsigned, 25> make_rho()
{
    std::array<unsigned, 25> r{};
    unsigned x = 1, y = 0;
    for (unsigned t = 0; t < 24; ++t) {
        r[lane_index(x, y)] = ((t + 1) * (t + 2) / 2) % 64;
        const unsigned ny = (2 * x + 3 * y) % 5;
        x = y;
        y = ny;
    }
    return r;
}

constexpr std::array<u64, 24> round_constants = make_round_constants();
constexpr std::array<unsigned, 25> rho = make_rho();
static_assert(round_constants[0] == 1 && round_constants[1] == 0x8082 &&
              round_constants[23] == 0x8000000080008008u);
static_assert(rho[lane_index(1, 0)] == 1 && rho[lane_index(0, 2)] == 3 &&
              rho[lane_index(4, 4)] == 14);

// Keccak-f[1600] on 25 lanes in place. Every index is a constant, so the
// compiler keeps the lanes in registers as far as they go.
void permute(u64 *a)
{
    for (int round = 0; round < 24; ++round) {
        // theta
        const u64 c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
        const u64 c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
        const u64 c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
        const u64 c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
        const u64 c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
        const u64 d[5] = {c4 ^ rotl64(c1, 1), c0 ^ rotl64(c2, 1), c1 ^ rotl64(c3, 1),
                          c2 ^ rotl64(c4, 1), c3 ^ rotl64(c0, 1)};
        // rho and pi: lane (x, y) moves to (y, 2x + 3y).
        u64 b[25];
#define QEL_RHO_PI(x, y)                          \
    b[lane_index((y), (2 * (x) + 3 * (y)) % 5)] = \
        rotl64(a[lane_index((x), (y))] ^ d[(x)], rho[lane_index((x), (y))])
#define QEL_RHO_PI_ROW(y) \
    QEL_RHO_PI(0, y);     \
    QEL_RHO_PI(1, y);     \
    QEL_RHO_PI(2, y);     \
    QEL_RHO_PI(3, y);     \
    QEL_RHO_PI(4, y)
        QEL_RHO_PI_ROW(0);
        QEL_RHO_PI_ROW(1);
        QEL_RHO_PI_ROW(2);
        QEL_RHO_PI_ROW(3);
        QEL_RHO_PI_ROW(4);
#undef QEL_RHO_PI_ROW
#undef QEL_RHO_PI
        // chi, plane by plane
#define QEL_CHI(x, y)                                                                         \
    a[lane_index((x), (y))] = b[lane_index((x), (y))] ^ (~b[lane_index(((x) + 1) % 5, (y))] & \
                                                         b[lane_index(((x) + 2) % 5, (y))])
#define QEL_CHI_ROW(y) \
    QEL_CHI(0, y);     \
    QEL_CHI(1, y);     \
    QEL_CHI(2, y);     \
    QEL_CHI(3, y);     \
    QEL_CHI(4, y)
        QEL_CHI_ROW(0);
        QEL_CHI_ROW(1);
        QEL_CHI_ROW(2);
        QEL_CHI_ROW(3);
        QEL_CHI_ROW(4);
#undef QEL_CHI_ROW
#undef QEL_CHI
        // iota
        a[0] ^= round_constants[static_cast<unsigned>(round)];
    }
}

// Byte i of the state (lane i / 8, little-endian).
inline void xor_state_byte(u64 *a, unsigned i, unsigned char v)
{
    a[i / 8] ^= u64(v) << (8 * (i % 8));
}

inline unsigned char state_byte(const u64 *a, unsigned i)
{
    return static_cast<unsigned char>(a[i / 8] >> (8 * (i % 8)));
}

} // namespace

int LFSR86540(std::uint8_t *lfsr) { return lfsr_step(*lfsr) ? 1 : 0; }

void KeccakF1600_StatePermute(void *state)
{
    unsigned char *bytes = static_cast<unsigned char *>(state);
    u64 a[25];
    for (unsigned i = 0; i < 25; ++i)
        a[i] = load_le64(bytes + 8 * i);
    permute(a);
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
    u64 a[25] = {};
    const unsigned rate_bytes = rate / 8;
    const unsigned rate_lanes = rate_bytes / 8;

    // Absorb whole blocks a lane at a time (a rate that ends inside a lane
    // takes its last bytes one by one), then the rest byte by byte.
    for (; in_len >= rate_bytes; in += rate_bytes, in_len -= rate_bytes) {
        for (unsigned i = 0; i < rate_lanes; ++i)
            a[i] ^= load_le64(in + 8 * i);
        for (unsigned i = 8 * rate_lanes; i < rate_bytes; ++i)
            xor_state_byte(a, i, in[i]);
        permute(a);
    }
    const unsigned block = static_cast<unsigned>(in_len);
    const unsigned whole = block / 8;
    for (unsigned i = 0; i < whole; ++i)
        a[i] ^= load_le64(in + 8 * i);
    for (unsigned i = 8 * whole; i < block; ++i)
        xor_state_byte(a, i, in[i]);

    // Padding: the domain suffix after the last byte, 0x80 at the end of
    // the rate block.
    xor_state_byte(a, block, suffix);
    if ((suffix & 0x80) != 0 && block == rate_bytes - 1)
        permute(a);
    xor_state_byte(a, rate_bytes - 1, 0x80);
    permute(a);

    // Squeeze.
    while (out_len > 0) {
        const unsigned n = out_len < rate_bytes ? static_cast<unsigned>(out_len) : rate_bytes;
        unsigned i = 0;
        for (; i + 8 <= n; i += 8)
            store_le64(out + i, a[i / 8]);
        for (; i < n; ++i)
            out[i] = state_byte(a, i);
        out += n;
        out_len -= n;
        if (out_len > 0)
            permute(a);
    }
    qel::secure_clear(a, sizeof a);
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
