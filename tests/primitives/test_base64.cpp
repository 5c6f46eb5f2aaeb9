// Base64 codec: RFC 4648 vectors, the decoder's stopping rules, and random
// data against an independent encoder.
#include "base64.h"
#include "oracle.h"
#include "qel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// RFC 4648 section 10.
const struct {
    const char *plain;
    const char *encoded;
} rfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// Each encoded vector must come back with the exact length and text from both names.
TEST(Base64, Rfc4648EncodeVectors)
{
    for (const auto &v : rfc4648) {
        SCOPED_TRACE(v.plain);
        char out[16];
        // Filling with 'X' first means EXPECT_STREQ passes only if the encoder wrote its own NUL
        // right after the n characters it counts.
        std::memset(out, 'X', sizeof out);
        const int n = b64_encode(reinterpret_cast<const unsigned char *>(v.plain), out,
                                 static_cast<int>(std::strlen(v.plain)));
        EXPECT_EQ(n, static_cast<int>(std::strlen(v.encoded)));
        EXPECT_STREQ(out, v.encoded);
        // The public name is the same operation.
        char pub[16];
        // The public name must return the same count as b64_encode.
        EXPECT_EQ(qel_base64_encode(reinterpret_cast<const unsigned char *>(v.plain), pub,
                                    static_cast<int>(std::strlen(v.plain))),
                  n);
        EXPECT_STREQ(pub, v.encoded);
    }
}

TEST(Base64, Rfc4648DecodeVectorsWithAndWithoutPadding)
{
    for (const auto &v : rfc4648) {
        std::string unpadded = v.encoded;
        // Drops trailing '=' for the unpadded form. For "" find_last_not_of gives npos, npos + 1
        // wraps to 0, and erase(0) leaves the empty string as it was.
        unpadded.erase(unpadded.find_last_not_of('=') + 1);
        for (const std::string &text : {std::string(v.encoded), unpadded}) {
            SCOPED_TRACE(text);
            unsigned char out[16];
            std::memset(out, 'X', sizeof out);
            const int n = b64_decode(text.c_str(), out);
            ASSERT_EQ(n, static_cast<int>(std::strlen(v.plain)));
            EXPECT_EQ(std::memcmp(out, v.plain, static_cast<std::size_t>(n)), 0);
            // The decoder adds a NUL after n bytes, so out needs room for the plain length plus
            // one.
            EXPECT_EQ(out[n], '\0');
            unsigned char pub[16];
            EXPECT_EQ(qel_base64_decode(text.c_str(), pub), n);
        }
    }
}

// A negative length is treated as empty: the return is 0, and out[1] still holding 'X' shows only
// the terminator was written.
TEST(Base64, EncodeNegativeLengthWritesOnlyTheNul)
{
    char out[8] = "XXXXXXX";
    EXPECT_EQ(b64_encode(reinterpret_cast<const unsigned char *>("abc"), out, -3), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'X');
}

// Decoding stops at the NUL or at the first '='. A final group of 2 characters yields 1 byte, 3
// yield 2, and a lone character yields none, so "QUJDR" gives 3. Any character outside the
// standard alphabet before the stop gives -1, including '-', '_', whitespace and bytes above 0x7F.
TEST(Base64, DecodeStoppingRules)
{
    const struct {
        const char *text;
        int result;
    } cases[] = {
        {"", 0},
        {"=", 0},
        {"=QUJD", 0},
        {"Q", 0}, // a lone character of a last group gives nothing
        {"QU", 1},
        {"QUI", 2},
        {"QUJD", 3},
        {"QUJDR", 3},
        {"QUJDRA", 4},
        {"QU==", 1},
        {"QUI=", 2},
        {"QUJD====", 3},
        {"QU=junk -_\n", 1}, // nothing after the first '=' is examined
        {"QU J", -1},
        {"QU\nJ", -1},
        {"QU-J", -1},
        {"QU_J", -1},
        {"QU*J", -1},
        {"QU\x80J", -1},
        {"QU{J", -1}, // just past 'z'
        {"QU)J", -1}, // just before '+'
        {"QU,J", -1}, // inside the table span, outside the alphabet
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[32];
        // The 0xEE fill lets the out[n] check prove the decoder wrote the NUL itself.
        std::memset(out, 0xEE, sizeof out);
        const int n = b64_decode(c.text, out);
        EXPECT_EQ(n, c.result);
        if (n >= 0) {
            EXPECT_EQ(out[n], '\0');
        }
    }
}

// After -1 the three bytes from the complete group "QUJD" remain but no terminator follows, so out
// is not a string after a failure.
TEST(Base64, DecodeFailureKeepsBytesWrittenAndAddsNoNul)
{
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(b64_decode("QUJD-", out), -1);
    EXPECT_EQ(std::memcmp(out, "ABC", 3), 0);
    EXPECT_EQ(out[3], 0xEE);
}

// Only the return value gives the decoded length, since zero bytes in the data survive decoding.
TEST(Base64, DecodedDataMayHoldNul)
{
    unsigned char out[8];
    EXPECT_EQ(b64_decode("AEEA", out), 3);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 'A');
    EXPECT_EQ(out[2], 0x00);
}

// strip_b64_eq removes trailing '=' in place; a text made only of '=' becomes empty.
TEST(Base64, StripEq)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"QUJD", "QUJD"}, {"QUI=", "QUI"}, {"QQ==", "QQ"}, {"", ""}, {"==", ""},
    };
    for (const auto &c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        strip_b64_eq(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(Base64, RandomDataAgainstOracle)
{
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 1200);
    // The first 64 rounds take lengths 0..63 in order, covering every remainder mod 3 before
    // random lengths up to 1200.
    for (int round = 0; round < 2000; ++round) {
        const int len = round < 64 ? round : length(rng);
        std::vector<unsigned char> data(static_cast<std::size_t>(len));
        for (auto &b : data)
            b = static_cast<unsigned char>(byte(rng));
        // Exactly the encoded length plus its NUL: 5 bytes give 9.
        std::vector<char> text(4 * ((data.size() + 2) / 3) + 1);
        const int n = b64_encode(data.data(), text.data(), len);
        const std::string expect = oracle::base64(data.data(), data.size());
        ASSERT_EQ(std::string(text.data(), static_cast<std::size_t>(n)), expect) << len;
        ASSERT_EQ(text[static_cast<std::size_t>(n)], '\0');

        // The decoded length never exceeds the text size, so one spare byte holds the decoder's
        // NUL.
        std::vector<unsigned char> back(text.size() + 1);
        ASSERT_EQ(b64_decode(text.data(), back.data()), len);
        back.resize(data.size());
        ASSERT_EQ(back, data);
        // The same text with its padding removed must decode to the same bytes and length.
        strip_b64_eq(text.data());
        back.assign(text.size() + 1, 0);
        ASSERT_EQ(b64_decode(text.data(), back.data()), len);
        back.resize(data.size());
        ASSERT_EQ(back, data);
    }
}

} // namespace
