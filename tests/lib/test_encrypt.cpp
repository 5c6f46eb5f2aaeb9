// Salted Rijndael encryption and decryption of the SPA plaintext, checked
// against OpenSSL's salted format (EVP_BytesToKey with MD5, AES-256).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base64.h"
#include "lib_helpers.h"
#include "qel_encrypt.h"

using namespace testing_qel;

namespace {

// 28 bytes, inside the 0 to 32 range that the encrypt status table accepts.
const std::string key = "correct horse battery staple";

oracle::bytes binary_of(const char *t) { return oracle::b64_decode(t); }

// The text that gets encrypted is the encoded data, a colon and the digest; for the worked example
// that is 64 + 1 + 43 = 108 bytes.
std::string plaintext_of(const qel_context *c)
{
    return std::string(c->encoded_data) + ":" + c->digest;
}

// PKCS#7 padded plaintext as the cipher sees it.
oracle::bytes padded(const std::string &p)
{
    oracle::bytes b(p.begin(), p.end());
    // n runs from 1 to 16, never 0. For example, 108 bytes get 4 bytes of value 4, and 48 bytes
    // get a whole block of sixteen 16s.
    const std::size_t n = 16 - p.size() % 16;
    b.insert(b.end(), n, static_cast<unsigned char>(n));
    return b;
}

TEST(Encrypt, WorkedExampleSizesAndHead)
{
    ctx_ptr c = example_ctx();
    ASSERT_EQ(qel_encrypt_spa_data(c.get(), key.data(), static_cast<int>(key.size())), 0);
    EXPECT_EQ(plaintext_of(c.get()).size(), 108u);
    // 108 bytes pad to 112. Adding 8 magic bytes and 8 salt bytes makes 128 binary bytes, whose
    // unpadded Base64 is 171 characters.
    EXPECT_EQ(c->spa_data_len, 171);
    const oracle::bytes bin = binary_of(c->spa_data);
    EXPECT_EQ(bin.size(), 128u);
    // Ten Base64 characters carry 60 bits, all taken from the eight magic bytes, so this head is
    // identical in every output.
    EXPECT_EQ(std::string(c->spa_data, 10), "U2FsdGVkX1");
    EXPECT_EQ(std::memcmp(bin.data(), "Salted__", 8), 0);
    // 128 bytes leave a remainder of 2 when divided by 3, so padded Base64 would end in one '='.
    // Its absence shows the padding is stripped.
    EXPECT_EQ(std::strchr(c->spa_data, '='), nullptr);
}

TEST(Encrypt, CbcIsOpenSslSaltedFormat)
{
    ctx_ptr c = example_ctx();
    ASSERT_EQ(qel_set_spa_hmac_type(c.get(), 3), 0);
    ASSERT_EQ(qel_spa_data_final(c.get(), key.data(), static_cast<int>(key.size()), "hk", 2), 0);
    // From the wire text alone: strip the HMAC, put the head back, decrypt.
    const char *wire = nullptr;
    ASSERT_EQ(qel_get_spa_data(c.get(), &wire), 0);
    // The wire text comes without the ten-character head, so the head is put back and the
    // 43-character type 3 HMAC is cut off before Base64 decoding.
    std::string t = "U2FsdGVkX1" + std::string(wire);
    t.resize(t.size() - 43);
    std::string pt;
    ASSERT_TRUE(oracle::cbc_decrypt_padded(key, oracle::b64_decode(t), pt));
    EXPECT_EQ(pt, plaintext_of(c.get()));
}

TEST(Encrypt, EveryModeMatchesOpenSsl)
{
    // Mode numbers paired with the cipher name the oracle decrypts with. Mode 8 decrypts as CBC
    // because the 28-byte key here needs no extension.
    struct {
        int mode;
        const char *name;
    } modes[] = {{1, "ecb"}, {2, "cbc"}, {3, "cfb"}, {5, "ofb"}, {6, "ctr"}, {8, "cbc"}};
    for (auto &m : modes) {
        ctx_ptr c = example_ctx();
        ASSERT_EQ(qel_set_spa_encryption_mode(c.get(), m.mode), 0);
        ASSERT_EQ(qel_encrypt_spa_data(c.get(), key.data(), static_cast<int>(key.size())), 0);
        const oracle::bytes raw = oracle::salted_decrypt(m.name, key, binary_of(c->spa_data));
        // Every mode, stream modes included, encrypts the PKCS#7 padded plaintext, so the padding
        // comes back after decryption.
        EXPECT_EQ(raw, padded(plaintext_of(c.get()))) << m.mode;
    }
}

TEST(Encrypt, LegacyModeExtendsShortKeys)
{
    // Keys shorter than 16 bytes are filled with '0' characters up to 16, so "abcde" gains eleven
    // zeros. Keys of 16 bytes or more are used as given.
    struct {
        std::string key;
        std::string effective;
    } cases[] = {{"abcde", "abcde00000000000"},
                 {"", "0000000000000000"},
                 {"0123456789abcdef", "0123456789abcdef"},
                 {"0123456789abcdefXYZ", "0123456789abcdefXYZ"}};
    for (auto &k : cases) {
        ctx_ptr c = example_ctx();
        ASSERT_EQ(qel_set_spa_encryption_mode(c.get(), 8), 0);
        ASSERT_EQ(qel_encrypt_spa_data(c.get(), k.key.data(), static_cast<int>(k.key.size())), 0);
        const oracle::bytes raw =
            oracle::salted_decrypt("cbc", k.effective, binary_of(c->spa_data));
        EXPECT_EQ(raw, padded(plaintext_of(c.get()))) << k.key;
    }
}

TEST(Encrypt, PaddingAndLengths)
{
    // Plaintexts of 47 and 48 bytes, straight through the cipher.
    struct {
        int pt_len;
        int bin_len;
        std::size_t t_len;
    } cases[] = {{47, 64, 86}, {48, 80, 107}, {36, 64, 86}, {63, 80, 107}, {64, 96, 128}};
    for (auto &k : cases) {
        // rij_encrypt writes the padding into the input buffer, which therefore needs up to 16
        // spare bytes. The output needs 16 more bytes for the magic and the salt.
        std::vector<unsigned char> pt(static_cast<std::size_t>(k.pt_len) + 16, 'p');
        std::vector<unsigned char> out(static_cast<std::size_t>(k.pt_len) + 32, 0);
        const int n = rij_encrypt(pt.data(), k.pt_len, key.data(), static_cast<int>(key.size()),
                                  out.data(), 2);
        // The output is 16 header bytes plus the padded length. For example, 47 pads to 48 for 64
        // bytes, 48 pads to 64 for 80, and 64 pads to 80 for 96.
        ASSERT_EQ(n, k.bin_len);
        const std::size_t pad = static_cast<std::size_t>(16 - k.pt_len % 16);
        for (std::size_t i = 0; i < pad; ++i)
            EXPECT_EQ(pt[static_cast<std::size_t>(k.pt_len) + i], pad);
        // Room for the padded Base64 of n bytes plus a margin for the terminator.
        std::string b64s(static_cast<std::size_t>(4 * (n + 2) / 3 + 4), '\0');
        b64_encode(out.data(), b64s.data(), n);
        strip_b64_eq(b64s.data());
        // Unpadded Base64 lengths: 64 bytes give 86 characters, 80 give 107 and 96 give 128.
        EXPECT_EQ(std::strlen(b64s.c_str()), k.t_len);
        const oracle::bytes raw =
            oracle::salted_decrypt("cbc", key, oracle::bytes(out.begin(), out.begin() + n));
        EXPECT_EQ(raw, padded(std::string(static_cast<std::size_t>(k.pt_len), 'p')));
    }
}

TEST(Encrypt, SaltsDifferAndHeadCharacter)
{
    ctx_ptr c = example_ctx();
    std::set<std::string> texts;
    std::set<char> eleventh;
    // The same context is encrypted 200 times. Because every text must differ, each call has to
    // draw a new salt.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(qel_encrypt_spa_data(c.get(), key.data(), static_cast<int>(key.size())), 0);
        EXPECT_EQ(std::string(c->spa_data, 10), "U2FsdGVkX1");
        // The eleventh character holds the last four bits of the magic, all ones, and the first
        // two salt bits. So only 8, 9, + and / can appear, and 200 runs must show all four.
        eleventh.insert(c->spa_data[10]);
        texts.insert(c->spa_data);
    }
    EXPECT_EQ(texts.size(), 200u);
    for (char ch : eleventh)
        EXPECT_NE(std::string("89+/").find(ch), std::string::npos) << ch;
    EXPECT_EQ(eleventh.size(), 4u);
}

TEST(Encrypt, SameLengthInEveryMode)
{
    // Since every mode pads 108 bytes to 112, the length stays 171 whichever mode is used.
    for (int mode : {1, 2, 3, 5, 6, 8}) {
        ctx_ptr c = example_ctx();
        ASSERT_EQ(qel_set_spa_encryption_mode(c.get(), mode), 0);
        ASSERT_EQ(qel_encrypt_spa_data(c.get(), key.data(), static_cast<int>(key.size())), 0);
        EXPECT_EQ(c->spa_data_len, 171) << mode;
    }
}

TEST(Encrypt, StatusTable)
{
    // Key lengths outside 0 to 32, or a null key, give 95. Encryption type 2 gives 111 and type 0
    // gives 104. Modes 0, 4 and 7 give 64, a missing message gives 97, and a digest length that
    // fits no type gives 49.
    struct {
        const char *name;
        std::function<void(qel_ctx_t)> prep;
        const char *k;
        int klen;
        int status;
    } cases[] = {
        {"negative key length", [](qel_ctx_t) {}, "k", -1, 95},
        {"missing key", [](qel_ctx_t) {}, nullptr, 0, 95},
        {"key of 33", [](qel_ctx_t) {}, "123456789012345678901234567890123", 33, 95},
        {"key of 32", [](qel_ctx_t) {}, "12345678901234567890123456789012", 32, 0},
        {"key of 0", [](qel_ctx_t) {}, "", 0, 0},
        {"gpg", [](qel_ctx_t c) { qel_set_spa_encryption_type(c, 2); }, "k", 1, 111},
        {"unknown type", [](qel_ctx_t c) { qel_set_spa_encryption_type(c, 0); }, "k", 1, 104},
        {"mode 0", [](qel_ctx_t c) { qel_set_spa_encryption_mode(c, 0); }, "k", 1, 64},
        {"mode 4", [](qel_ctx_t c) { qel_set_spa_encryption_mode(c, 4); }, "k", 1, 64},
        {"mode 7", [](qel_ctx_t c) { qel_set_spa_encryption_mode(c, 7); }, "k", 1, 64},
        {"no message",
         [](qel_ctx_t c) {
             std::free(c->message);
             c->message = nullptr;
         },
         "k", 1, 97},
        {"bad digest length",
         [](qel_ctx_t c) {
             // Encoding first leaves a valid digest, so the corrupted length is the only cause of
             // the refusal.
             qel_encode_spa_data(c);
             c->digest_len = 42;
         },
         "k", 1, 49}};
    for (auto &k : cases) {
        ctx_ptr c = example_ctx();
        k.prep(c.get());
        EXPECT_EQ(qel_encrypt_spa_data(c.get(), k.k, k.klen), k.status) << k.name;
    }
}

// A context whose plaintext is n bytes: the encoded message is padded out
// with a server auth that nothing checks on this side.
TEST(Encrypt, LongestPlaintext)
{
    // 1103 bytes pad to 1104 and, with 16 header bytes, make 1120 bytes, or 1494 Base64
    // characters. 1104 bytes pad to 1120 and reach 1136 bytes, which is over the limit, so encrypt
    // returns 51 and the length stops at 1500.
    for (auto [pt_len, status, t_len] : {std::tuple{1103, 0, 1494}, std::tuple{1104, 51, 1500}}) {
        ctx_ptr c = example_ctx();
        ASSERT_EQ(qel_encode_spa_data(c.get()), 0);
        // pt_len - 44 leaves room for the colon and the 43-character digest that
        // qel_set_spa_digest adds.
        const std::string enc(static_cast<std::size_t>(pt_len - 44), 'e');
        std::free(c->encoded_data);
        c->encoded_data = qel::strndup(enc.c_str(), enc.size());
        c->encoded_data_len = static_cast<int>(enc.size());
        ASSERT_EQ(qel_set_spa_digest(c.get()), 0);
        EXPECT_EQ(qel_encrypt_spa_data(c.get(), key.data(), static_cast<int>(key.size())), status);
        // The length is counted up to 1500 characters.
        EXPECT_EQ(c->spa_data_len, t_len);
    }
}

// Builds a receiving context from wire text and an encryption mode, leaving the other arguments
// null or zero.
qel_ctx_t received(const std::string &text, int mode = 2)
{
    qel_ctx_t r = nullptr;
    EXPECT_EQ(qel_new_with_data(&r, text.c_str(), nullptr, 0, mode, nullptr, 0, 0), 0);
    return r;
}

TEST(Decrypt, RoundTripWithAndWithoutHead)
{
    ctx_ptr c = example_ctx();
    ASSERT_EQ(qel_encrypt_spa_data(c.get(), key.data(), static_cast<int>(key.size())), 0);
    for (bool with_head : {true, false}) {
        // Without the head the decryptor puts it back and records this in added_salted_str, so
        // spa_data ends up equal to the full text either way.
        ctx_ptr r(received(with_head ? c->spa_data : c->spa_data + 10));
        ASSERT_EQ(qel_decrypt_spa_data(r.get(), key.data(), static_cast<int>(key.size())), 0);
        EXPECT_EQ(r->added_salted_str, with_head ? 0 : 1);
        EXPECT_EQ(std::string(r->spa_data), std::string(c->spa_data));
        EXPECT_STREQ(r->message, "10.0.0.1,tcp/22");
        EXPECT_EQ(r->encryption_type, 1);
    }
}

TEST(Decrypt, EveryModeOwnOutput)
{
    for (int mode : {1, 2, 3, 5, 6, 8}) {
        // Long, short and empty keys are each decrypted from headless text, so the head is always
        // added back.
        for (const std::string &k : {key, std::string("short"), std::string()}) {
            ctx_ptr c = example_ctx();
            ASSERT_EQ(qel_set_spa_encryption_mode(c.get(), mode), 0);
            ASSERT_EQ(qel_encrypt_spa_data(c.get(), k.data(), static_cast<int>(k.size())), 0);
            ctx_ptr r(received(c->spa_data + 10, mode));
            EXPECT_EQ(qel_decrypt_spa_data(r.get(), k.data(), static_cast<int>(k.size())), 0)
                << mode << " " << k;
            EXPECT_STREQ(r->encoded_data, c->encoded_data);
        }
    }
}

TEST(Decrypt, WrongKeyOrModeFails)
{
    ctx_ptr c = example_ctx();
    ASSERT_EQ(qel_encrypt_spa_data(c.get(), key.data(), static_cast<int>(key.size())), 0);
    for (auto [k, mode] : {std::pair{std::string("wrong key"), 2}, std::pair{key, 1},
                           std::pair{key, 6}, std::pair{key + "x", 2}}) {
        ctx_ptr r(received(c->spa_data, mode));
        const int rv = qel_decrypt_spa_data(r.get(), k.data(), static_cast<int>(k.size()));
        // A wrong key or mode fails either at decryption or later, while decoding the garbage, for
        // example as framing status 6 or digest mismatch 108, so several statuses are accepted.
        EXPECT_TRUE(rv == 107 || rv == 108 || rv == 106 || rv == 6) << rv << " mode " << mode;
    }
}

TEST(Decrypt, MagicBytesAreNotChecked)
{
    ctx_ptr c = example_ctx();
    ASSERT_EQ(qel_encrypt_spa_data(c.get(), key.data(), static_cast<int>(key.size())), 0);
    oracle::bytes bin = binary_of(c->spa_data);
    // Only the magic is overwritten; the salt and ciphertext stay exactly as they were encrypted.
    std::memcpy(bin.data(), "NotSalt!", 8);
    std::string text = oracle::b64_nopad(bin);
    qel_ctx_t r = nullptr;
    ASSERT_EQ(qel_new_with_data(&r, text.c_str(), nullptr, 0, 2, nullptr, 0, 0), 0);
    ctx_ptr rp(r);
    // Mark the head as present so that none is put in front: the first
    // eight bytes are then simply not looked at.
    r->added_salted_str = 1;
    EXPECT_EQ(qel_decrypt_spa_data(r, key.data(), static_cast<int>(key.size())), 0);
}

TEST(Decrypt, StatusTable)
{
    ctx_ptr good = example_ctx();
    ASSERT_EQ(qel_encrypt_spa_data(good.get(), key.data(), static_cast<int>(key.size())), 0);
    const std::string t = good->spa_data;
    // Here a null key gives 106, not the 95 that encryption returns. 400 characters give 65 in
    // mode 2 but 111 in mode 7, while mode 7 with the shorter good text gives 64, as modes 0 and 4
    // do. A character outside Base64 gives 47, and a binary length that is not a whole number of
    // blocks gives 53.
    struct {
        const char *name;
        std::string text;
        int mode;
        const char *k;
        int klen;
        int status;
    } cases[] = {
        {"negative key length", t, 2, "k", -1, 95},
        {"key of 33", t, 2, "123456789012345678901234567890123", 33, 95},
        {"missing key", t, 2, nullptr, 0, 106},
        {"400 characters", std::string(400, 'A'), 2, "k", 1, 65},
        {"400 characters gpg", std::string(400, 'A'), 7, "k", 1, 111},
        {"mode 0", t, 0, "k", 1, 64},
        {"mode 4", t, 4, "k", 1, 64},
        {"mode 7 short text", t, 7, "k", 1, 64},
        {"not base64", t.substr(0, 50) + "-" + t.substr(51), 2, "k", 1, 47},
        {"not a block multiple", t.substr(0, t.size() - 3), 2, "k", 1, 53},
        {"too short for a block", "U2FsdGVkX18AAAAAAAAAAA=AAAAAAAAAAAAAAAAA", 2, "k", 1, 53}};
    for (auto &k : cases) {
        qel_ctx_t r = nullptr;
        ASSERT_EQ(qel_new_with_data(&r, k.text.c_str(), nullptr, 0, k.mode, nullptr, 0, 0), 0)
            << k.name;
        ctx_ptr rp(r);
        EXPECT_EQ(qel_decrypt_spa_data(r, k.k, k.klen), k.status) << k.name;
    }
    ctx_ptr c = new_ctx();
    EXPECT_EQ(qel_decrypt_spa_data(c.get(), "k", 1), 65); // nothing received
}

TEST(Heads, AddedOnceAndRefusedForNonBase64)
{
    ctx_ptr r(received(std::string(40, 'A')));
    // The ten-character head is prepended and the flag set, giving 50 characters.
    ASSERT_EQ(add_salted_str(r.get()), 0);
    EXPECT_EQ(std::string(r->spa_data), "U2FsdGVkX1" + std::string(40, 'A'));
    EXPECT_EQ(r->spa_data_len, 50);
    EXPECT_EQ(r->added_salted_str, 1);
    r->added_salted_str = 0;
    // The flag stays cleared, which shows the check looks at the text rather than at the flag.
    ASSERT_EQ(add_salted_str(r.get()), 0); // already there: unchanged
    EXPECT_EQ(r->spa_data_len, 50);
    EXPECT_EQ(r->added_salted_str, 0);

    ctx_ptr g(received(std::string(40, 'B')));
    ASSERT_EQ(add_gpg_prefix(g.get()), 0);
    EXPECT_EQ(std::string(g->spa_data), "hQ" + std::string(40, 'B'));
    EXPECT_EQ(g->added_gpg_prefix, 1);

    // One space makes the text non-Base64. Both helpers then return 47 and leave it at 40
    // characters.
    ctx_ptr bad(received(std::string(39, 'A') + " "));
    EXPECT_EQ(add_salted_str(bad.get()), 47);
    EXPECT_EQ(add_gpg_prefix(bad.get()), 47);
    EXPECT_EQ(bad->spa_data_len, 40);
}

} // namespace
