// Digests against their published vectors, across every padding boundary,
// and through the streaming layers in random splits against an oracle.
#include "base64.h"
#include "bytes.h"
#include "digest.h"
#include "oracle.h"
#include "paths.h"
#include "sha1_block.h"
#include "sha2_block.h"
#include "wipe_observer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Lowercase hex, two digits per byte, high nibble first: 0xAB gives "ab".
std::string to_hex(const unsigned char *p, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Streaming layers, driven in chunks given by `splits` (lengths summing to
// the input's length).
using Stream =
    std::function<void(const unsigned char *, const std::vector<std::size_t> &, unsigned char *)>;

// Each stream helper feeds the chunks in order, advancing d by each chunk's length, so the digest
// must equal the one-shot value whatever the split. Zero-length chunks are passed through as well.
void md5_stream(const unsigned char *d, const std::vector<std::size_t> &splits, unsigned char *out)
{
    md5_context c;
    MD5Init(&c);
    for (std::size_t n : splits) {
        // MD5 and SHA-1 updates take an unsigned length; chunks here are under 200 bytes or the
        // whole input.
        MD5Update(&c, d, static_cast<unsigned>(n));
        d += n;
    }
    MD5Final(out, &c);
}
void sha1_stream(const unsigned char *d, const std::vector<std::size_t> &splits, unsigned char *out)
{
    sha1_context c;
    sha1_init(&c);
    for (std::size_t n : splits) {
        sha1_update(&c, d, static_cast<unsigned>(n));
        d += n;
    }
    sha1_final(out, &c);
}
void sha256_stream(const unsigned char *d, const std::vector<std::size_t> &splits,
                   unsigned char *out)
{
    SHA256_CTX c;
    SHA256_Init(&c);
    for (std::size_t n : splits) {
        SHA256_Update(&c, d, n);
        d += n;
    }
    SHA256_Final(out, &c);
}
void sha384_stream(const unsigned char *d, const std::vector<std::size_t> &splits,
                   unsigned char *out)
{
    SHA384_CTX c;
    SHA384_Init(&c);
    for (std::size_t n : splits) {
        SHA384_Update(&c, d, n);
        d += n;
    }
    SHA384_Final(out, &c);
}
void sha512_stream(const unsigned char *d, const std::vector<std::size_t> &splits,
                   unsigned char *out)
{
    SHA512_CTX c;
    SHA512_Init(&c);
    for (std::size_t n : splits) {
        SHA512_Update(&c, d, n);
        d += n;
    }
    SHA512_Final(out, &c);
}

// One digest's entry points and sizes, so every test below can loop over the same table.
struct Algo {
    const char *name; // the oracle's name
    int len; // raw digest bytes
    int b64_len; // Base64 text without padding
    int b64_buf; // wrapper's output buffer
    // raw writes len bytes; the 64-byte output arrays used with it fit the longest digest, 64
    // bytes.
    std::function<void(unsigned char *, const unsigned char *, std::size_t)> raw;
    std::function<void(char *, const unsigned char *, std::size_t)> b64;
    Stream stream; // empty: no streaming layer
};

// Built once, on first call; the two SHA-3 entries have no streaming layer, so tests fall back to
// raw for them.
const std::vector<Algo> &algos()
{
    static const std::vector<Algo> list = {
        {"md5", MD5_DIGEST_LEN, MD5_B64_LEN, MD5_B64_BUF_LEN,
         [](unsigned char *o, const unsigned char *i, std::size_t n) {
             md5(o, i, static_cast<unsigned>(n));
         },
         [](char *o, const unsigned char *i, std::size_t n) { md5_base64(o, i, n); }, md5_stream},
        {"sha1", SHA1_DIGEST_LEN, SHA1_B64_LEN, SHA1_B64_BUF_LEN,
         [](unsigned char *o, const unsigned char *i, std::size_t n) {
             sha1(o, i, static_cast<unsigned>(n));
         },
         [](char *o, const unsigned char *i, std::size_t n) { sha1_base64(o, i, n); }, sha1_stream},
        {"sha256", SHA256_DIGEST_LEN, SHA256_B64_LEN, SHA256_B64_BUF_LEN,
         [](unsigned char *o, const unsigned char *i, std::size_t n) { sha256(o, i, n); },
         [](char *o, const unsigned char *i, std::size_t n) { sha256_base64(o, i, n); },
         sha256_stream},
        {"sha384", SHA384_DIGEST_LEN, SHA384_B64_LEN, SHA384_B64_BUF_LEN,
         [](unsigned char *o, const unsigned char *i, std::size_t n) { sha384(o, i, n); },
         [](char *o, const unsigned char *i, std::size_t n) { sha384_base64(o, i, n); },
         sha384_stream},
        {"sha512", SHA512_DIGEST_LEN, SHA512_B64_LEN, SHA512_B64_BUF_LEN,
         [](unsigned char *o, const unsigned char *i, std::size_t n) { sha512(o, i, n); },
         [](char *o, const unsigned char *i, std::size_t n) { sha512_base64(o, i, n); },
         sha512_stream},
        {"sha3-256", SHA3_256_DIGEST_LEN, SHA3_256_B64_LEN, SHA3_256_B64_BUF_LEN,
         [](unsigned char *o, const unsigned char *i, std::size_t n) {
             // The FIPS202 functions take input first and output last; the lambda reorders to
             // raw's (out, in, n).
             FIPS202_SHA3_256(i, static_cast<unsigned>(n), o);
         },
         [](char *o, const unsigned char *i, std::size_t n) { sha3_256_base64(o, i, n); }, nullptr},
        {"sha3-512", SHA3_512_DIGEST_LEN, SHA3_512_B64_LEN, SHA3_512_B64_BUF_LEN,
         [](unsigned char *o, const unsigned char *i, std::size_t n) {
             FIPS202_SHA3_512(i, static_cast<unsigned>(n), o);
         },
         [](char *o, const unsigned char *i, std::size_t n) { sha3_512_base64(o, i, n); }, nullptr},
    };
    return list;
}

// Looks an entry up by its oracle name; an unknown name throws and fails the test.
const Algo &algo(const std::string &name)
{
    for (const auto &a : algos())
        if (name == a.name)
            return a;
    throw std::runtime_error(name);
}

std::string raw_hex(const Algo &a, const bytes &data)
{
    // Sized for the longest digest; only a.len bytes are turned into hex.
    unsigned char out[64];
    a.raw(out, data.data(), data.size());
    return to_hex(out, static_cast<std::size_t>(a.len));
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// 56 and 112 characters: 448 and 896 bits.
const std::string abc_448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string abc_896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmn"
                            "opjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// SHA-1 and SHA-256 have a hardware path; the other digests run the same
// code on both.
class Digests : public path_test {};
// The hardware instance exists only when has_sha_ni() is true; otherwise only the portable
// instance runs.
INSTANTIATE_TEST_SUITE_P(Paths, Digests, ::testing::ValuesIn(paths_with(qel::cpu::has_sha_ni())),
                         path_name);

// Each row goes through the one-shot raw entry point. The one-million-byte rows run 15,625 full
// 64-byte blocks before the padding block.
TEST_P(Digests, PublishedVectors)
{
    const struct {
        const char *algo;
        bytes input;
        const char *digest;
    } cases[] = {
        // RFC 1321 test suite.
        {"md5", text(""), "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", text("a"), "0cc175b9c0f1b6a831c399e269772661"},
        {"md5", text("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", text("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5", text("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5", text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5",
         text("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
         "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180-4 examples: one block and two blocks.
        {"sha1", text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", text(abc_448), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1", bytes(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha256", text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", text(abc_448),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha256", bytes(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"sha384", text("abc"),
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca13"
         "4c825a7"},
        {"sha384", text(abc_896),
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa9"
         "1746039"},
        {"sha512", text("abc"),
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
         "3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha512", text(abc_896),
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec"
         "4b5433ac7d329eeb6dd26545e96e55b874be909"},
        // FIPS 202 examples: the empty message and 1600 bits of 0xA3, plus "abc".
        {"sha3-256", text(""), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
        {"sha3-256", bytes(200, 0xA3),
         "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787"},
        {"sha3-256", text("abc"),
         "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        {"sha3-512", text(""),
         "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402"
         "c3ac558f500199d95b6d3e301758586281dcd26"},
        {"sha3-512", bytes(200, 0xA3),
         "e76dfad22084a8b1467fcf2ffa58361bec7628edf5f3fdc0e4805dc48caeeca81b7c13c30adf52a3659584739"
         "a2df46be589c51ca1a4a8416df6545a1ce8ba00"},
        {"sha3-512", text("abc"),
         "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec5764"
         "7e3934057340b4cf408d5a56592f8274eec53f0"},
    };
    for (const auto &c : cases) {
        // The label pairs algorithm and length, since rows of one algorithm share no other name.
        SCOPED_TRACE(std::string(c.algo) + " of " + std::to_string(c.input.size()) + " bytes");
        EXPECT_EQ(raw_hex(algo(c.algo), c.input), c.digest);
    }
}

// sha3_256 and sha3_512 take (out, in, len), the FIPS202_ functions (in, len, out); both orders
// must give the same bytes.
TEST_P(Digests, Sha3ArgumentOrderVariants)
{
    const bytes in = text("abc");
    unsigned char a[64], b[64];
    sha3_256(a, in.data(), 3);
    FIPS202_SHA3_256(in.data(), 3, b);
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
    sha3_512(a, in.data(), 3);
    FIPS202_SHA3_512(in.data(), 3, b);
    EXPECT_EQ(std::memcmp(a, b, 64), 0);
}

// Lengths around the padding limits. 55 + 1 marker byte + 8 length bytes fills a 64-byte block,
// and 111 + 1 + 16 fills a 128-byte one. 135 and 136 sit at the 136-byte rate (1088 bits) that the
// Keccak tests below use. Also included are multiples of 64 and 128 and their neighbours.
const std::size_t boundary_lengths[] = {0,   1,   55,  56,  63,  64,  65,  71,  72,  111, 112, 119,
                                        120, 127, 128, 129, 135, 136, 137, 143, 144, 255, 256};

TEST_P(Digests, PaddingBoundariesAgainstOracle)
{
    // One generator runs through every length, so each length gets fresh bytes, and all algorithms
    // see the same data for a given length.
    std::mt19937 rng(55);
    for (std::size_t len : boundary_lengths) {
        bytes data(len);
        for (auto &b : data)
            b = static_cast<unsigned char>(rng());
        for (const auto &a : algos()) {
            SCOPED_TRACE(std::string(a.name) + " len " + std::to_string(len));
            const bytes expect = oracle::digest(a.name, data.data(), data.size());
            EXPECT_EQ(raw_hex(a, data), to_hex(expect.data(), expect.size()));
            if (a.stream) {
                unsigned char out[64];
                // One chunk of the whole length, so the streaming layer is checked at the same
                // boundaries as the one-shot.
                a.stream(data.data(), {len}, out);
                EXPECT_EQ(to_hex(out, expect.size()), to_hex(expect.data(), expect.size()));
            }
        }
    }
}

TEST_P(Digests, RandomLengthsInRandomSplitsAgainstOracle)
{
    std::mt19937 rng(4096);
    std::uniform_int_distribution<std::size_t> length(0, 4096);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t len = length(rng);
        bytes data(len);
        for (auto &b : data)
            b = static_cast<unsigned char>(rng());
        // Random chunk sizes, zero-length chunks included.
        std::vector<std::size_t> splits;
        // Each chunk is min(left, rng() % 200), so chunks run from 0 to 199 bytes and zero-length
        // ones occur. Length 0 yields no chunks at all, and the stream does just init and final.
        for (std::size_t left = len; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, rng() % 200);
            splits.push_back(n);
            left -= n;
        }
        // The round number modulo the 7 entries rotates algorithms, giving each about 3000 / 7 ≈
        // 428 rounds.
        const Algo &a = algos()[static_cast<std::size_t>(round) % algos().size()];
        SCOPED_TRACE(std::string(a.name) + " len " + std::to_string(len) + " in " +
                     std::to_string(splits.size()) + " chunks");
        const bytes expect = oracle::digest(a.name, data.data(), data.size());
        unsigned char out[64];
        if (a.stream)
            a.stream(data.data(), splits, out);
        else
            a.raw(out, data.data(), data.size());
        ASSERT_EQ(to_hex(out, expect.size()), to_hex(expect.data(), expect.size()));
    }
}

// Each wrapper must write exactly b64_len characters with no '=', stay within b64_buf, and decode
// back to the raw digest.
TEST_P(Digests, Base64WrappersHaveTheFixedLength)
{
    std::mt19937 rng(86);
    for (const auto &a : algos()) {
        for (std::size_t len : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(64),
                                std::size_t(137), std::size_t(1000)}) {
            SCOPED_TRACE(std::string(a.name) + " len " + std::to_string(len));
            bytes data(len);
            for (auto &b : data)
                b = static_cast<unsigned char>(rng());
            // Eight extra 'X' bytes beyond the documented buffer act as a guard zone that the loop
            // below checks.
            std::vector<char> out(static_cast<std::size_t>(a.b64_buf) + 8, 'X');
            a.b64(out.data(), data.data(), data.size());
            ASSERT_EQ(std::strlen(out.data()), static_cast<std::size_t>(a.b64_len));
            EXPECT_EQ(std::strchr(out.data(), '='), nullptr);
            // The wrapper stays inside its documented buffer.
            for (std::size_t i = static_cast<std::size_t>(a.b64_buf); i < out.size(); ++i)
                ASSERT_EQ(out[i], 'X');
            // The text is the raw digest's Base64.
            unsigned char raw[64], back[96];
            // back needs the digest's length plus the decoder's NUL; 96 bytes is more than enough
            // for 64 + 1.
            a.raw(raw, data.data(), data.size());
            // The unpadded text must decode to exactly a.len bytes.
            ASSERT_EQ(b64_decode(out.data(), back), a.len);
            EXPECT_EQ(std::memcmp(raw, back, static_cast<std::size_t>(a.len)), 0);
        }
    }
}

TEST_P(Digests, FinalsClearTheirContext)
{
    const bytes data(100, 0x61);
    unsigned char out[64];
    // Fails on the first non-zero byte of the whole struct, padding bytes included.
    auto all_zero = [](const void *p, std::size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (std::size_t i = 0; i < n; ++i)
            if (b[i] != 0)
                return false;
        return true;
    };
    // The same 100-byte input in each context, finalised and then checked for zero everywhere.
    md5_context m;
    MD5Init(&m);
    MD5Update(&m, data.data(), 100);
    MD5Final(out, &m);
    EXPECT_TRUE(all_zero(&m, sizeof m));
    SHA256_CTX s256;
    SHA256_Init(&s256);
    SHA256_Update(&s256, data.data(), 100);
    SHA256_Final(out, &s256);
    EXPECT_TRUE(all_zero(&s256, sizeof s256));
    SHA384_CTX s384;
    SHA384_Init(&s384);
    SHA384_Update(&s384, data.data(), 100);
    SHA384_Final(out, &s384);
    EXPECT_TRUE(all_zero(&s384, sizeof s384));
    SHA512_CTX s512;
    SHA512_Init(&s512);
    SHA512_Update(&s512, data.data(), 100);
    SHA512_Final(nullptr, &s512); // no output buffer: only the clearing
    EXPECT_TRUE(all_zero(&s512, sizeof s512));
}

TEST(Sha1Block, VectorAndPortableFormsAgree)
{
    // The one-shot runs one form; the other must give the same chaining
    // words for any block and any starting state.
    std::mt19937 rng(180);
    for (int round = 0; round < 2000; ++round) {
        unsigned char block[64];
        for (auto &b : block)
            b = static_cast<unsigned char>(rng());
        // Both states start from the same random words, so any starting chaining value is tested,
        // not just the initial one.
        std::uint32_t h1[5], h2[5];
        for (int i = 0; i < 5; ++i)
            h1[i] = h2[i] = static_cast<std::uint32_t>(rng());
        qel::detail::sha1_block_portable(h1, block);
        qel::detail::sha1_block_vector(h2, block);
        ASSERT_EQ(std::memcmp(h1, h2, sizeof h1), 0) << "round " << round;
    }
    // The test report records whether the vector entry was built as SSE2 or carries the 'portable'
    // label.
    RecordProperty("vector_form", qel::detail::sha1_vector_block_built ? "sse2" : "portable");
}

TEST(Sha256Block, VectorAndPortableFormsAgree)
{
    std::mt19937 rng(256);
    for (int round = 0; round < 2000; ++round) {
        unsigned char block[64];
        for (auto &b : block)
            b = static_cast<unsigned char>(rng());
        std::uint32_t h1[8], h2[8];
        for (int i = 0; i < 8; ++i)
            h1[i] = h2[i] = static_cast<std::uint32_t>(rng());
        qel::detail::sha256_block_portable(h1, block);
        qel::detail::sha256_block_vector(h2, block);
        ASSERT_EQ(std::memcmp(h1, h2, sizeof h1), 0) << "round " << round;
    }
    RecordProperty("vector_form", qel::detail::sha256_vector_block_built ? "sse2" : "portable");
}

TEST(Sha512Block, VectorAndPortableFormsAgree)
{
    // A 64-bit generator fills the 64-bit state words and is also truncated into the block bytes.
    std::mt19937_64 rng(512);
    for (int round = 0; round < 2000; ++round) {
        unsigned char block[128];
        for (auto &b : block)
            b = static_cast<unsigned char>(rng());
        std::uint64_t h1[8], h2[8];
        for (int i = 0; i < 8; ++i)
            h1[i] = h2[i] = rng();
        qel::detail::sha512_block_portable(h1, block);
        qel::detail::sha512_block_vector(h2, block);
        ASSERT_EQ(std::memcmp(h1, h2, sizeof h1), 0) << "round " << round;
    }
    RecordProperty("vector_form", qel::detail::sha512_vector_block_built ? "sse2" : "portable");
}

// Each call must end the process with a message containing "requirement". The threadsafe style
// re-executes the test binary for each death check rather than forking the current state.
TEST(Sha2DeathTest, MissingContextOrDataStopsTheProcess)
{
    // Each death check runs the call in a child process; the contexts here stay usable for the
    // zero-length calls below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const unsigned char byte = 0;
    unsigned char sink[64];
    SHA256_CTX c256;
    SHA512_CTX c512;
    SHA256_Init(&c256);
    SHA512_Init(&c512);
    EXPECT_DEATH(SHA256_Update(nullptr, &byte, 1), "requirement");
    EXPECT_DEATH(SHA256_Update(&c256, nullptr, 1), "requirement");
    EXPECT_DEATH(SHA256_Final(sink, nullptr), "requirement");
    EXPECT_DEATH(SHA512_Update(nullptr, &byte, 1), "requirement");
    EXPECT_DEATH(SHA512_Update(&c512, nullptr, 1), "requirement");
    // SHA-384 updates take the SHA-512 context type.
    EXPECT_DEATH(SHA384_Update(&c512, nullptr, 1), "requirement");
    EXPECT_DEATH(SHA512_Final(sink, nullptr), "requirement");
    // Length 0 does nothing, whatever the pointers.
    SHA256_Update(nullptr, nullptr, 0);
    // A zero-length update with null data leaves the context as initialised, so the final must
    // equal the oracle's SHA-512 of nothing.
    SHA512_Update(&c512, nullptr, 0);
    unsigned char out[64];
    SHA512_Final(out, &c512);
    const bytes expect = oracle::digest("sha512", nullptr, 0);
    EXPECT_EQ(to_hex(out, 64), to_hex(expect.data(), expect.size()));
}

// Each row breaks a shape rule. 1088 + 500 is not 1600, 1084 bits is not a whole number of bytes,
// and 1600 + 1 overshoots. Rate 0 is refused even when the sum is 1600. The 0xCC sentinels show
// that nothing was written to the output.
TEST(Keccak, RefusesAnInvalidSpongeShape)
{
    const unsigned char in[3] = {'a', 'b', 'c'};
    const struct {
        unsigned rate, capacity;
    } cases[] = {{1088, 500}, {1084, 516}, {1600, 1}, {0, 0}, {0, 1600}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        unsigned char out[32];
        std::memset(out, 0xCC, sizeof out);
        Keccak(c.rate, c.capacity, in, 3, 0x06, out, 32);
        EXPECT_EQ(out[0], 0xCC);
        EXPECT_EQ(out[31], 0xCC);
    }
}

// Lengths around the 136-byte rate: at 135 the appended 0x81 fills the block exactly, at 271 it
// ends the second block, and 0 and 134 leave room after it.
TEST(Keccak, SuffixWithTopBitSetPermutesOnlyAtTheBlockEnd)
{
    // A suffix with its top bit set is its own last message byte: hashing M
    // with suffix 0x81 equals hashing M || 0x81 with the empty suffix 0x00,
    // whether or not that byte lands at the end of the rate block.
    for (std::size_t len : {std::size_t(0), std::size_t(134), std::size_t(135), std::size_t(271)}) {
        SCOPED_TRACE(len);
        bytes m(len);
        for (std::size_t i = 0; i < len; ++i)
            m[i] = static_cast<unsigned char>(i * 7 + 1);
        bytes m_plus = m;
        m_plus.push_back(0x81);
        unsigned char a[32], b[32];
        Keccak(1088, 512, m.data(), m.size(), 0x81, a, 32);
        Keccak(1088, 512, m_plus.data(), m_plus.size(), 0x00, b, 32);
        EXPECT_EQ(to_hex(a, 32), to_hex(b, 32));
    }
}

TEST(Keccak, LongOutputSqueezesSeveralPortions)
{
    // SHAKE128 (rate 1344, suffix 0x1F) of the empty message, 200 bytes: two
    // permutations between portions; its first 32 bytes are the published
    // SHAKE128 value.
    unsigned char out[200];
    // nullptr with length 0 is accepted. Each portion is 1344 / 8 = 168 bytes, so the 200 output
    // bytes come as 168 + 32.
    Keccak(1344, 256, nullptr, 0, 0x1F, out, sizeof out);
    EXPECT_EQ(to_hex(out, 32), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
    const bytes expect = oracle::xof("shake128", nullptr, 0, sizeof out);
    EXPECT_EQ(to_hex(out, sizeof out), to_hex(expect.data(), expect.size()));
}

TEST(Keccak, RoundConstantRegister)
{
    // The first round constant is 1 and the second 0x8082: bits 1, 7 and 15.
    std::uint8_t lfsr = 1;
    std::uint64_t rc[2] = {0, 0};
    // Each LFSR86540 call steps the register and returns one bit. The j-th bit of each constant
    // lands at position 2^j - 1, that is 0, 1, 3, 7, 15, 31 or 63.
    for (auto &r : rc)
        for (unsigned j = 0; j < 7; ++j)
            if (LFSR86540(&lfsr))
                r ^= std::uint64_t(1) << ((1u << j) - 1);
    EXPECT_EQ(rc[0], 0x0000000000000001u);
    EXPECT_EQ(rc[1], 0x0000000000008082u);
}

} // namespace

namespace {

// A compression form over n blocks, on a state of `words` words of
// `word_size` bytes.
struct BlockForm {
    const char *name;
    // Forms not available are skipped; only the SHA-extension forms depend on the CPU.
    bool available;
    bool schedule_in_memory; // false: the form keeps it in registers
    std::size_t block_len, words, word_size;
    // run compresses n consecutive blocks into the state in place, while portable_one does a
    // single block.
    std::function<void(void *, const unsigned char *, std::size_t)> run;
    std::function<void(void *, const unsigned char *)> portable_one; // the reference
};

// The state travels as void*, and s32/s64 cast it back to the word type. Each form is paired with
// the portable single-block function of its own algorithm as the reference.
std::vector<BlockForm> block_forms()
{
    using namespace qel::detail;
    auto s32 = [](void *s) { return static_cast<std::uint32_t *>(s); };
    auto s64 = [](void *s) { return static_cast<std::uint64_t *>(s); };
    const auto sha1_ref = [=](void *s, const unsigned char *b) { sha1_block_portable(s32(s), b); };
    const auto sha256_ref = [=](void *s, const unsigned char *b) {
        sha256_block_portable(s32(s), b);
    };
    const auto sha512_ref = [=](void *s, const unsigned char *b) {
        sha512_block_portable(s64(s), b);
    };
    // For SHA-256 and SHA-512 the vector forms' schedule_in_memory is the inverse of the built
    // flag: an SSE2 build keeps the schedule in registers, and the fallback keeps it in memory.
    std::vector<BlockForm> f = {
        {"sha1 portable", true, true, 64, 5, 4,
         [=](void *s, const unsigned char *b, std::size_t n) {
             sha1_blocks_portable(s32(s), b, n);
         },
         sha1_ref},
        {"sha1 vector", true, true, 64, 5, 4,
         [=](void *s, const unsigned char *b, std::size_t n) { sha1_blocks_vector(s32(s), b, n); },
         sha1_ref},
        {"sha256 portable", true, true, 64, 8, 4,
         [=](void *s, const unsigned char *b, std::size_t n) {
             sha256_blocks_portable(s32(s), b, n);
         },
         sha256_ref},
        {"sha256 vector", true, !sha256_vector_block_built, 64, 8, 4,
         [=](void *s, const unsigned char *b, std::size_t n) {
             sha256_blocks_vector(s32(s), b, n);
         },
         sha256_ref},
        {"sha512 portable", true, true, 128, 8, 8,
         [=](void *s, const unsigned char *b, std::size_t n) {
             sha512_blocks_portable(s64(s), b, n);
         },
         sha512_ref},
        {"sha512 vector", true, !sha512_vector_block_built, 128, 8, 8,
         [=](void *s, const unsigned char *b, std::size_t n) {
             sha512_blocks_vector(s64(s), b, n);
         },
         sha512_ref},
    };
#if QEL_X86_DISPATCH
    // The SHA-extension forms are compiled in only with x86 dispatch and run only when the CPU
    // reports the instructions.
    f.push_back(
        {"sha1 SHA extensions", qel::cpu::has_sha_ni(), false, 64, 5, 4,
         [=](void *s, const unsigned char *b, std::size_t n) { sha1_blocks_sha_ni(s32(s), b, n); },
         sha1_ref});
    f.push_back({"sha256 SHA extensions", qel::cpu::has_sha_ni(), false, 64, 8, 4,
                 [=](void *s, const unsigned char *b, std::size_t n) {
                     sha256_blocks_sha_ni(s32(s), b, n);
                 },
                 sha256_ref});
#endif
    return f;
}

TEST(BlockForms, RunsOfBlocksAgreeWithThePortableFormBlockByBlock)
{
    std::mt19937_64 rng(1804);
    for (const auto &f : block_forms()) {
        if (!f.available)
            continue;
        SCOPED_TRACE(f.name);
        // Runs of 1 to 9 blocks, with 40 random starts each.
        for (std::size_t n = 1; n <= 9; ++n) {
            for (int round = 0; round < 40; ++round) {
                bytes data(n * f.block_len);
                for (auto &b : data)
                    b = static_cast<unsigned char>(rng());
                // Eight 64-bit words hold any form's state: 5 or 8 words of 32 bits, or 8 of 64.
                std::uint64_t a[8], b[8];
                for (auto &w : a)
                    w = rng();
                std::memcpy(b, a, sizeof a);
                f.run(a, data.data(), n);
                for (std::size_t i = 0; i < n; ++i)
                    f.portable_one(b, data.data() + i * f.block_len);
                // Only the state bytes are compared: words * word_size, so SHA-1 compares 20 bytes
                // and SHA-512 64.
                ASSERT_EQ(std::memcmp(a, b, f.words * f.word_size), 0)
                    << n << " blocks, round " << round;
            }
        }
    }
}

// Every wipe's buffer, as it was just before the wipe.
std::vector<bytes> *wiped = nullptr;
// The observer callback. It copies the buffer only on calls with cleared false, and only while
// wiped points at a collecting vector.
void record_wipe(const void *buf, std::size_t len, bool cleared)
{
    if (!cleared && wiped != nullptr) {
        const auto *p = static_cast<const unsigned char *>(buf);
        wiped->emplace_back(p, p + len);
    }
}

// Compares at word-size strides from the start, so only aligned copies count: a 4-byte word in a
// 10-byte buffer is checked at offsets 0 and 4.
bool holds_word(const bytes &buf, const void *word, std::size_t size)
{
    for (std::size_t i = 0; i + size <= buf.size(); i += size)
        if (std::memcmp(buf.data() + i, word, size) == 0)
            return true;
    return false;
}

TEST(ScheduleWipe, EveryFormInMemoryWipesItsScheduleAfterTheLastBlock)
{
    // The schedule of a key pad is key material. Each form keeps either the
    // last schedule word W[t] or W[t] + K[t]; one of them must have passed
    // through the library's wipe. Forms that keep theirs in registers (the
    // SHA extensions, the SHA-256 and SHA-512 SSE2 forms) are not held to it.
    std::mt19937 rng(36);
    bytes data(256);
    for (auto &b : data)
        b = static_cast<unsigned char>(rng() ^ 0x36);
    using qel::bytes::load_be32;
    using qel::bytes::load_be64;
    using qel::bytes::rotl32;
    using qel::bytes::rotr32;
    using qel::bytes::rotr64;
    // Last schedule word of the second block, from the FIPS 180-4 recurrences.
    std::uint32_t w1[80], w256[64];
    std::uint64_t w512[80];
    // The first 16 schedule words come from the second block, at offset 64 for the 64-byte forms
    // and 128 for SHA-512.
    for (int t = 0; t < 16; ++t) {
        w1[t] = w256[t] = load_be32(data.data() + 64 + 4 * t);
        w512[t] = load_be64(data.data() + 128 + 8 * t);
    }
    // The SHA-1, SHA-512 and SHA-256 expansions run together; SHA-256's stops at word 63, the
    // others go on to 79.
    for (int t = 16; t < 80; ++t) {
        w1[t] = rotl32(w1[t - 3] ^ w1[t - 8] ^ w1[t - 14] ^ w1[t - 16], 1);
        auto s0 = [](std::uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); };
        auto s1 = [](std::uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); };
        w512[t] = s1(w512[t - 2]) + w512[t - 7] + s0(w512[t - 15]) + w512[t - 16];
        if (t < 64) {
            auto r0 = [](std::uint32_t x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); };
            auto r1 = [](std::uint32_t x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); };
            w256[t] = r1(w256[t - 2]) + w256[t - 7] + r0(w256[t - 15]) + w256[t - 16];
        }
    }
    // Each pair holds the bare last schedule word and that word with the form's fixed constant
    // added, the two values a form may leave in memory.
    const std::uint32_t last1[2] = {w1[79], w1[79] + 0xca62c1d6u};
    const std::uint32_t last256[2] = {w256[63], w256[63] + 0xc67178f2u};
    const std::uint64_t last512[2] = {w512[79], w512[79] + 0x6c44198c4a475817u};
    for (const auto &f : block_forms()) {
        if (!f.schedule_in_memory)
            continue;
        SCOPED_TRACE(f.name);
        // The pair is chosen by shape: 128-byte blocks mean SHA-512, 5 state words mean SHA-1,
        // anything else SHA-256.
        const void *last = f.block_len == 128 ? static_cast<const void *>(last512)
                           : f.words == 5     ? static_cast<const void *>(last1)
                                              : static_cast<const void *>(last256);
        std::vector<bytes> seen;
        wiped = &seen;
        {
            // The braces bound the observer to the two-block run, so only wipes made during it are
            // recorded.
            const scoped_wipe_observer observing(record_wipe);
            // A zero state is enough, since only the schedule words, which depend on the data
            // alone, are looked for.
            std::uint64_t state[8] = {};
            f.run(state, data.data(), 2);
        }
        // Cleared before seen goes out of scope, so later wipes elsewhere never write through a
        // dangling pointer.
        wiped = nullptr;
        const auto *lw = static_cast<const unsigned char *>(last);
        bool found = false;
        // A buffer counts if it holds either form of the word at an aligned offset.
        for (const auto &buf : seen)
            found = found || holds_word(buf, lw, f.word_size) ||
                    holds_word(buf, lw + f.word_size, f.word_size);
        EXPECT_TRUE(found) << seen.size() << " wipes, none held the last schedule word";
    }
}

} // namespace
