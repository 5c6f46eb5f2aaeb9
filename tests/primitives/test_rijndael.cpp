// Rijndael against FIPS 197 appendix C and NIST SP 800-38A appendix F, the
// block-mode edge rules, and random data against an independent cipher.
#include "oracle.h"
#include "paths.h"
#include "rijndael.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Reads the string two characters at a time as one hex byte, so "0aff" gives {0x0a, 0xff}; a
// trailing odd character is dropped, an empty string gives an empty vector, and a non-hex pair
// makes std::stoi throw.
bytes hex(const std::string &h)
{
    bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The state is zeroed before setup so any field setup leaves alone starts at zero, and the mode is
// assigned after setup so the value passed here is what the state ends up with.
rijndael_state make_state(const bytes &key, int mode)
{
    rijndael_state st;
    std::memset(&st, 0, sizeof st);
    rijndael_setup(&st, static_cast<unsigned>(key.size()), key.data());
    st.mode = mode;
    return st;
}

// Both suites run every test once for each value paths_with returns, given whether the CPU reports
// AES-NI, and path_name names each instance.
class Rijndael : public path_test {};
class BlockModes : public path_test {};
INSTANTIATE_TEST_SUITE_P(Paths, Rijndael, ::testing::ValuesIn(paths_with(qel::cpu::has_aes_ni())),
                         path_name);
INSTANTIATE_TEST_SUITE_P(Paths, BlockModes, ::testing::ValuesIn(paths_with(qel::cpu::has_aes_ni())),
                         path_name);

// One plaintext under 16-, 24- and 32-byte keys must give 10, 12 and 14 rounds and the published
// ciphertext, then decrypt back to the plaintext.
TEST_P(Rijndael, Fips197AppendixC)
{
    const bytes plain = hex("00112233445566778899aabbccddeeff");
    const struct {
        const char *key;
        int rounds;
        const char *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", 12,
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 14,
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const rijndael_state st = make_state(hex(c.key), RIJNDAEL_MODE_ECB);
        EXPECT_EQ(st.nrounds, c.rounds);
        unsigned char out[16], back[16];
        rijndael_encrypt(&st, plain.data(), out);
        EXPECT_EQ(bytes(out, out + 16), hex(c.cipher));
        rijndael_decrypt(&st, out, back);
        EXPECT_EQ(bytes(back, back + 16), plain);
    }
}

// The table fixes how setup treats odd key sizes. Below 24 bytes it uses 16 bytes and 10 rounds,
// from 24 to 31 it uses 24 bytes and 12 rounds, and from 32 up it uses 32 bytes and 14 rounds.
// Size 0 still gets the 16-byte schedule, so setup reads 16 key bytes even then, and the 40-byte
// buffer covers every case.
TEST_P(Rijndael, KeySizeChoosesRounds)
{
    unsigned char key[40];
    for (int i = 0; i < 40; ++i)
        key[i] = static_cast<unsigned char>(i);
    const struct {
        unsigned size;
        int rounds;
        unsigned used; // key bytes that take part
    } cases[] = {
        {0, 10, 16},  {15, 10, 16}, {16, 10, 16}, {23, 10, 16},
        {24, 12, 24}, {31, 12, 24}, {32, 14, 32}, {40, 14, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        rijndael_state a, b;
        rijndael_setup(&a, c.size, key);
        rijndael_setup(&b, c.used, key);
        EXPECT_EQ(a.nrounds, c.rounds);
        // Matching forward and inverse schedules with the schedule built from exactly the used
        // bytes shows the extra bytes are ignored; for example, size 23 equals size 16.
        EXPECT_EQ(std::memcmp(a.keys, b.keys, sizeof a.keys), 0);
        EXPECT_EQ(std::memcmp(a.ikeys, b.ikeys, sizeof a.ikeys), 0);
    }
}

// Output may alias input, so the block functions must read the whole block before writing any of
// it.
TEST_P(Rijndael, InPlaceBlockMatchesSeparateBuffers)
{
    const rijndael_state st = make_state(
        hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"), RIJNDAEL_MODE_ECB);
    const bytes plain = hex("6bc1bee22e409f96e93d7e117393172a");
    unsigned char sep[16], inplace[16];
    rijndael_encrypt(&st, plain.data(), sep);
    std::memcpy(inplace, plain.data(), 16);
    rijndael_encrypt(&st, inplace, inplace);
    EXPECT_EQ(std::memcmp(sep, inplace, 16), 0);
    rijndael_decrypt(&st, inplace, inplace);
    EXPECT_EQ(bytes(inplace, inplace + 16), plain);
}

// NIST SP 800-38A appendix F, AES-256, four blocks each.
const char *const sp800_key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// The four blocks are concatenated, so each mode call below handles 64 bytes in one go.
const char *const sp800_plain = "6bc1bee22e409f96e93d7e117393172a"
                                "ae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52ef"
                                "f69f2445df4f9b17ad2b417be66c3710";

const struct {
    const char *name;
    int mode;
    const char *iv;
    const char *cipher;
} sp800_cases[] = {
    {"ECB", RIJNDAEL_MODE_ECB, "000102030405060708090a0b0c0d0e0f",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"CBC", RIJNDAEL_MODE_CBC, "000102030405060708090a0b0c0d0e0f",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"CFB128", RIJNDAEL_MODE_CFB, "000102030405060708090a0b0c0d0e0f",
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
    {"OFB", RIJNDAEL_MODE_OFB, "000102030405060708090a0b0c0d0e0f",
     "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
    {"CTR", RIJNDAEL_MODE_CTR, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

// After every call the caller's IV buffer must still hold the starting IV, so the block functions
// keep the chaining value to themselves. That is why the in-place calls can pass the const iv
// directly.
TEST_P(BlockModes, Sp800_38aAes256EncryptAndBack)
{
    const bytes plain = hex(sp800_plain);
    for (const auto &c : sp800_cases) {
        SCOPED_TRACE(c.name);
        const rijndael_state st = make_state(hex(sp800_key), c.mode);
        const bytes iv = hex(c.iv);
        bytes iv_copy = iv;
        bytes out(plain.size());
        block_encrypt(&st, plain.data(), static_cast<int>(plain.size()), out.data(),
                      iv_copy.data());
        EXPECT_EQ(out, hex(c.cipher));
        EXPECT_EQ(iv_copy, iv);
        bytes back(out.size());
        block_decrypt(&st, out.data(), static_cast<int>(out.size()), back.data(), iv_copy.data());
        EXPECT_EQ(back, plain);
        EXPECT_EQ(iv_copy, iv);

        // In place, both directions.
        bytes buf = plain;
        block_encrypt(&st, buf.data(), static_cast<int>(buf.size()), buf.data(), iv.data());
        EXPECT_EQ(buf, hex(c.cipher));
        block_decrypt(&st, buf.data(), static_cast<int>(buf.size()), buf.data(), iv.data());
        EXPECT_EQ(buf, plain);
    }
}

// The counter is one 128-bit big-endian number incremented by one per block. The cases check a
// carry out of the last byte, a carry across the 64-bit halves, and the all-ones value wrapping to
// zero.
TEST_P(BlockModes, CtrCounterCarries)
{
    const rijndael_state ctr = make_state(hex(sp800_key), RIJNDAEL_MODE_CTR);
    const rijndael_state ecb = make_state(hex(sp800_key), RIJNDAEL_MODE_ECB);
    const struct {
        const char *iv;
        const char *second_counter;
        const char *third_counter;
    } cases[] = {
        {"000102030405060708090a0b0c0d0eff", "000102030405060708090a0b0c0d0f00",
         "000102030405060708090a0b0c0d0f01"},
        {"0001020304050607ffffffffffffffff", "00010203040506080000000000000000",
         "00010203040506080000000000000001"},
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000",
         "00000000000000000000000000000001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.iv);
        // The keystream of zero plaintext is E(counter) block by block.
        const bytes zeros(48, 0);
        bytes ks(48);
        // The temporary from hex lives until the end of the full expression, so its data pointer
        // stays valid for the call.
        block_encrypt(&ctr, zeros.data(), 48, ks.data(), hex(c.iv).data());
        bytes counters = hex(c.iv);
        const bytes c2 = hex(c.second_counter), c3 = hex(c.third_counter);
        counters.insert(counters.end(), c2.begin(), c2.end());
        counters.insert(counters.end(), c3.begin(), c3.end());
        bytes expect(48);
        // The expected keystream is the three counter blocks encrypted in ECB mode. The IV
        // argument only fills the parameter, since the ECB vectors above show ECB output doesn't
        // depend on it.
        block_encrypt(&ecb, counters.data(), 48, expect.data(), counters.data());
        EXPECT_EQ(ks, expect);
    }
}

// Only whole 16-byte blocks are processed. A length of 40 writes 32 bytes, 31 writes 16, and 15, 0
// or a negative length writes nothing. The 0xCC fill shows every byte past the written prefix is
// left untouched in every mode and both directions.
TEST_P(BlockModes, OnlyWholeBlocksAreProcessed)
{
    const bytes iv(16, 0x11);
    const bytes in(64, 0x42);
    const struct {
        int len;
        int written; // bytes of output that change
    } cases[] = {{40, 32}, {15, 0}, {16, 16}, {0, 0}, {-16, 0}, {31, 16}};
    for (int mode : {RIJNDAEL_MODE_ECB, RIJNDAEL_MODE_CBC, RIJNDAEL_MODE_CFB, RIJNDAEL_MODE_OFB,
                     RIJNDAEL_MODE_CTR}) {
        const rijndael_state st = make_state(hex(sp800_key), mode);
        for (const auto &c : cases) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " len " + std::to_string(c.len));
            for (bool enc : {true, false}) {
                bytes out(64, 0xCC);
                if (enc)
                    block_encrypt(&st, in.data(), c.len, out.data(), iv.data());
                else
                    block_decrypt(&st, in.data(), c.len, out.data(), iv.data());
                for (int i = c.written; i < 64; ++i)
                    ASSERT_EQ(out[static_cast<std::size_t>(i)], 0xCC) << "byte " << i;
                // The written prefix staying all 0xCC would mean nothing was written at all; it is
                // compared as a whole because single output bytes can equal 0xCC by chance.
                if (c.written > 0) {
                    EXPECT_NE(bytes(out.begin(), out.begin() + c.written),
                              bytes(static_cast<std::size_t>(c.written), 0xCC));
                }
            }
        }
    }
}

// Mode values outside the five known ones make both directions leave the output exactly as it was,
// even for a full 64 bytes.
TEST_P(BlockModes, UnknownModeWritesNothing)
{
    const bytes iv(16, 0);
    const bytes in(64, 0x42);
    for (int mode : {0, 4, 7, 8, -1, 100}) {
        SCOPED_TRACE(mode);
        const rijndael_state st = make_state(hex(sp800_key), mode);
        bytes out(64, 0xCC);
        block_encrypt(&st, in.data(), 64, out.data(), iv.data());
        EXPECT_EQ(out, bytes(64, 0xCC));
        block_decrypt(&st, in.data(), 64, out.data(), iv.data());
        EXPECT_EQ(out, bytes(64, 0xCC));
    }
}

// Fixed seeds make every failure reproducible. Each round draws a new key, IV and 1 to 40 blocks
// of data, then checks all five modes against the oracle and back again.
TEST_P(BlockModes, RandomDataAgainstOracle)
{
    std::mt19937 rng(1197);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> blocks(1, 40);
    const struct {
        int mode;
        const char *name;
    } modes[] = {{RIJNDAEL_MODE_ECB, "ecb"},
                 {RIJNDAEL_MODE_CBC, "cbc"},
                 {RIJNDAEL_MODE_CFB, "cfb"},
                 {RIJNDAEL_MODE_OFB, "ofb"},
                 {RIJNDAEL_MODE_CTR, "ctr"}};
    for (int round = 0; round < 300; ++round) {
        // Key length cycles with the round number; for example, round 4 gives 4 % 3 = 1, so a
        // 24-byte key.
        const std::size_t key_len = round % 3 == 0 ? 16 : round % 3 == 1 ? 24 : 32;
        bytes key(key_len), iv(16), data(16 * static_cast<std::size_t>(blocks(rng)));
        for (auto *v : {&key, &iv, &data})
            for (auto &b : *v)
                b = static_cast<unsigned char>(byte(rng));
        for (const auto &m : modes) {
            SCOPED_TRACE(std::string(m.name) + " key " + std::to_string(key_len));
            const rijndael_state st = make_state(key, m.mode);
            bytes out(data.size()), back(data.size());
            block_encrypt(&st, data.data(), static_cast<int>(data.size()), out.data(), iv.data());
            // ECB takes no IV, so the oracle gets an empty one for that mode.
            ASSERT_EQ(out, oracle::aes(m.name, true, key,
                                       m.mode == RIJNDAEL_MODE_ECB ? bytes() : iv, data));
            block_decrypt(&st, out.data(), static_cast<int>(out.size()), back.data(), iv.data());
            ASSERT_EQ(back, data);
        }
    }
}

} // namespace

namespace {

// Lengths run from 1 to 35 blocks, so each count of leftover blocks after a multi-block stride is
// met with separate and aliased buffers.
TEST_P(BlockModes, InPlaceMatchesSeparateBuffersAtEveryLength)
{
    // Lengths around the several-blocks-at-once stride and its remainders.
    std::mt19937 rng(3800);
    const rijndael_state base = make_state(hex(sp800_key), RIJNDAEL_MODE_ECB);
    bytes iv(16);
    for (auto &b : iv)
        b = static_cast<unsigned char>(rng());
    for (int mode : {RIJNDAEL_MODE_ECB, RIJNDAEL_MODE_CBC, RIJNDAEL_MODE_CFB, RIJNDAEL_MODE_OFB,
                     RIJNDAEL_MODE_CTR}) {
        // The key schedule is built once in base, and only the mode is changed per copy.
        rijndael_state st = base;
        st.mode = mode;
        for (int blocks = 1; blocks <= 35; ++blocks) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(blocks) +
                         " blocks");
            const int len = 16 * blocks;
            bytes data(static_cast<std::size_t>(len));
            for (auto &b : data)
                b = static_cast<unsigned char>(rng());
            for (bool enc : {true, false}) {
                bytes sep(data.size()), inplace = data;
                // Decryption also runs on random data, because aliasing must give the same bytes
                // whether or not the input is real ciphertext.
                auto run = enc ? block_encrypt : block_decrypt;
                run(&st, data.data(), len, sep.data(), iv.data());
                run(&st, inplace.data(), len, inplace.data(), iv.data());
                ASSERT_EQ(inplace, sep) << (enc ? "encrypt" : "decrypt");
            }
        }
    }
}

// Compares the key schedule from the default path with the one built under on_portable_path, which
// only differs when AES-NI is present, hence the skip.
TEST(RijndaelPaths, KeyScheduleIsTheSameOnBothPaths)
{
    if (!qel::cpu::has_aes_ni())
        GTEST_SKIP() << "no AES-NI on this CPU";
    std::mt19937 rng(197);
    for (unsigned size : {16u, 24u, 32u}) {
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE("key size " + std::to_string(size) + " round " + std::to_string(round));
            unsigned char key[32];
            for (auto &b : key)
                b = static_cast<unsigned char>(rng());
            rijndael_state hw, sw;
            // The two states start from different fill bytes, so any byte of nrounds, keys or
            // ikeys that either setup leaves unwritten shows up as a mismatch.
            std::memset(&hw, 0xAA, sizeof hw);
            std::memset(&sw, 0x55, sizeof sw);
            // Only the first size bytes of the 32-byte key take part, so 16- and 24-byte sizes
            // reuse the same buffer.
            rijndael_setup(&hw, size, key);
            on_portable_path([&] { rijndael_setup(&sw, size, key); });
            ASSERT_EQ(hw.nrounds, sw.nrounds);
            ASSERT_EQ(std::memcmp(hw.keys, sw.keys, sizeof hw.keys), 0);
            ASSERT_EQ(std::memcmp(hw.ikeys, sw.ikeys, sizeof hw.ikeys), 0);
        }
    }
}

// The use flags must follow the detected features by default, be false while the portable path is
// forced, and follow them again once it is released.
TEST(CpuFeatures, ForcingThePortablePathTurnsEveryHardwarePathOff)
{
    RecordProperty("aes_ni", qel::cpu::has_aes_ni() ? "yes" : "no");
    RecordProperty("sha_ni", qel::cpu::has_sha_ni() ? "yes" : "no");
    EXPECT_EQ(qel::cpu::use_aes_ni(), qel::cpu::has_aes_ni());
    EXPECT_EQ(qel::cpu::use_sha_ni(), qel::cpu::has_sha_ni());
    // These are EXPECT checks rather than ASSERT, so a failure doesn't return early, and
    // force_portable(false) still runs to restore the default for later tests.
    qel::cpu::force_portable(true);
    EXPECT_FALSE(qel::cpu::use_aes_ni());
    EXPECT_FALSE(qel::cpu::use_sha_ni());
    qel::cpu::force_portable(false);
    EXPECT_EQ(qel::cpu::use_aes_ni(), qel::cpu::has_aes_ni());
    EXPECT_EQ(qel::cpu::use_sha_ni(), qel::cpu::has_sha_ni());
}

} // namespace
