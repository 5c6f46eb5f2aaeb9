// HMAC functions, finalisation, the wire text, the HMAC check of a received
// text and full round trips through qel_new_with_data.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hmac.h"
#include "lib_helpers.h"

using namespace testing_qel;

namespace {

using hmac_fn = int (*)(const char *, std::uint32_t, unsigned char *, const char *, int);
const hmac_fn hmac_fns[8] = {nullptr,     hmac_md5,    hmac_sha1,     hmac_sha256,
                             hmac_sha384, hmac_sha512, hmac_sha3_256, hmac_sha3_512};
const int raw_lens[8] = {0, 16, 20, 32, 48, 64, 32, 64};

// Turns each byte into two lowercase hex digits, high nibble first, so a byte 0xab gives "ab" and
// n bytes give 2n characters.
std::string hex(const unsigned char *p, std::size_t n)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The type indexes both tables, so only 1 to 7 are valid: index 0 holds a null function. The
// 64-byte buffer fits the largest raw length, and the result is cut to raw_lens[type] bytes before
// hex conversion.
std::string run_hmac(int type, const std::string &key, const std::string &msg)
{
    // Zero-filled so a short output never exposes stack bytes beyond raw_lens[type].
    unsigned char out[64] = {};
    // A non-zero return is recorded as a test failure, but the hex of the buffer is still
    // returned.
    EXPECT_EQ(hmac_fns[type](msg.data(), static_cast<std::uint32_t>(msg.size()), out, key.data(),
                             static_cast<int>(key.size())),
              0);
    return hex(out, static_cast<std::size_t>(raw_lens[type]));
}

// Builds n copies of one byte, e.g. rep(0xaa, 20) for the twenty-byte 0xaa keys.
std::string rep(int c, std::size_t n) { return std::string(n, static_cast<char>(c)); }
// The key with bytes 1 through 25 in order, used by the fourth case of both RFC suites.
std::string seq25()
{
    std::string s;
    for (int i = 1; i <= 25; ++i)
        s += static_cast<char>(i);
    return s;
}

// type is an index into hmac_fns; want is lowercase hex.
struct vector_case {
    int type;
    std::string key, msg, want; // want may be a prefix (truncated case)
};
// gtest would otherwise print the case as raw bytes, padding included.
void PrintTo(const vector_case &v, std::ostream *os) { *os << v.type << ' ' << v.want; }

class PublishedVectors : public ::testing::TestWithParam<vector_case> {};
TEST_P(PublishedVectors, Match)
{
    const auto &v = GetParam();
    // Only the first want.size() hex digits are compared, so a 32-digit want checks only the first
    // 16 bytes of a longer HMAC.
    EXPECT_EQ(run_hmac(v.type, v.key, v.msg).substr(0, v.want.size()), v.want);
}

const std::string big1 = "Test Using Larger Than Block-Size Key - Hash Key First";
const std::string big2 =
    "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
const std::string big3 =
    "This is a test using a larger than block-size key and a larger than block-size data. "
    "The key needs to be hashed before being used by the HMAC algorithm.";
const std::string jefe = "what do ya want for nothing?";

// RFC 2202.
INSTANTIATE_TEST_SUITE_P(
    Rfc2202, PublishedVectors,
    ::testing::Values(
        vector_case{1, rep(0x0b, 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        vector_case{1, "Jefe", jefe, "750c783e6ab0b503eaa86e310a5db738"},
        vector_case{1, rep(0xaa, 16), rep(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        vector_case{1, seq25(), rep(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        vector_case{1, rep(0x0c, 16), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        vector_case{1, rep(0xaa, 80), big1, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        vector_case{1, rep(0xaa, 80), big2, "6f630fad67cda0ee1fb1f562db3aa53e"},
        vector_case{2, rep(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        vector_case{2, "Jefe", jefe, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        vector_case{2, rep(0xaa, 20), rep(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        vector_case{2, seq25(), rep(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        vector_case{2, rep(0x0c, 20), "Test With Truncation",
                    "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        vector_case{2, rep(0xaa, 80), big1, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        vector_case{2, rep(0xaa, 80), big2, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"}));

// RFC 4231; case 5 is compared on its first 128 bits.
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, PublishedVectors,
    ::testing::Values(
        vector_case{3, rep(0x0b, 20), "Hi There",
                    "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        vector_case{4, rep(0x0b, 20), "Hi There",
                    "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede"
                    "7f4af152e8b2fa9cb6"},
        vector_case{5, rep(0x0b, 20), "Hi There",
                    "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a7"
                    "02038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        vector_case{3, "Jefe", jefe,
                    "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        vector_case{4, "Jefe", jefe,
                    "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2"
                    "c78b3239ecfab21649"},
        vector_case{5, "Jefe", jefe,
                    "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a99"
                    "4a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        vector_case{3, rep(0xaa, 20), rep(0xdd, 50),
                    "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        vector_case{4, rep(0xaa, 20), rep(0xdd, 50),
                    "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814"
                    "b94e3ab6e101a34f27"},
        vector_case{5, rep(0xaa, 20), rep(0xdd, 50),
                    "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722"
                    "c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        vector_case{3, seq25(), rep(0xcd, 50),
                    "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        vector_case{4, seq25(), rep(0xcd, 50),
                    "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d6"
                    "79ccf8a386c674cffb"},
        vector_case{5, seq25(), rep(0xcd, 50),
                    "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25e"
                    "b4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        vector_case{3, rep(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        vector_case{4, rep(0x0c, 20), "Test With Truncation", "3abf34c3503b2a23a46efc619baef897"},
        vector_case{5, rep(0x0c, 20), "Test With Truncation", "415fad6271580a531d4179bc891d87a6"},
        vector_case{3, rep(0xaa, 131), big1,
                    "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        vector_case{4, rep(0xaa, 131), big1,
                    "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe"
                    "8296248df163f44952"},
        vector_case{5, rep(0xaa, 131), big1,
                    "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f25"
                    "98bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        vector_case{3, rep(0xaa, 131), big3,
                    "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        vector_case{4, rep(0xaa, 131), big3,
                    "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e79917"
                    "6d3860e6110c46523e"},
        vector_case{5, rep(0xaa, 131), big3,
                    "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982"
                    "b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"}));

// Covers 7 types × 10 message lengths × 137 key lengths, i.e. 9590 comparisons. ASSERT stops at
// the first mismatch so one fault does not flood the log.
TEST(Hmac, EveryTypeAndKeyLengthAgainstOpenSsl)
{
    // Messages around the block sizes, keys of every length 0..136 (both
    // sides of each block size, where the key gets hashed).
    std::string key_material;
    // The byte values come from i*37+11 narrowed to char, so they wrap past 255 and give varied
    // bytes rather than a constant key.
    for (int i = 0; i < 136; ++i)
        key_material += static_cast<char>(i * 37 + 11);
    for (int type = 1; type <= 7; ++type) {
        for (std::size_t msg_len : {0u, 1u, 55u, 64u, 71u, 72u, 128u, 136u, 137u, 300u}) {
            const std::string msg(msg_len, 'm');
            // The bound is inclusive, so kl takes 137 values, 0 to 136, and substr never runs past
            // the 136 bytes built above.
            for (std::size_t kl = 0; kl <= 136; ++kl) {
                const std::string k = key_material.substr(0, kl);
                const oracle::bytes want = oracle::hmac(type, k, msg);
                ASSERT_EQ(run_hmac(type, k, msg), hex(want.data(), want.size()))
                    << "type " << type << " key " << kl << " msg " << msg_len;
            }
        }
    }
}

// Checks the HMAC rule that a key longer than the block is replaced by its digest. For type 3 the
// key of 80 bytes is longer than the 64-byte SHA-256 block.
TEST(Hmac, LongKeyEqualsItsDigest)
{
    const std::string k80(80, 'k');
    const oracle::bytes d = oracle::digest(3, k80);
    EXPECT_EQ(run_hmac(3, k80, "message"), run_hmac(3, std::string(d.begin(), d.end()), "message"));
    // For SHA3-256 a key of 136 bytes is used as it is; 137 gets hashed.
    const std::string k136(136, 'k'), k137(137, 'k');
    const oracle::bytes d137 = oracle::digest(6, k137);
    const oracle::bytes d136 = oracle::digest(6, k136);
    // A 136-byte key is not hashed, so using its digest as the key must give a different HMAC.
    EXPECT_NE(run_hmac(6, k136, "m"), run_hmac(6, std::string(d136.begin(), d136.end()), "m"));
    // The SHA3-256 HMAC is 32 bytes, hence the explicit length.
    EXPECT_EQ(run_hmac(6, k136, "m"), hex(oracle::hmac(6, k136, "m").data(), 32));
    EXPECT_EQ(run_hmac(6, k137, "m"), run_hmac(6, std::string(d137.begin(), d137.end()), "m"));
}

const std::string enc_key = "encryption key";
const std::string hmac_key = "hmac key of some length";

// Returns an example context finalised with the fixed keys above. Mode defaults to 2 and digest to
// 3. Failed setters are only recorded, so the context is returned even then.
ctx_ptr finalised(int hmac_type, int mode = 2, int digest = 3)
{
    ctx_ptr c = example_ctx();
    EXPECT_EQ(qel_set_spa_hmac_type(c.get(), static_cast<short>(hmac_type)), 0);
    EXPECT_EQ(qel_set_spa_encryption_mode(c.get(), mode), 0);
    EXPECT_EQ(qel_set_spa_digest_type(c.get(), static_cast<short>(digest)), 0);
    EXPECT_EQ(qel_spa_data_final(c.get(), enc_key.data(), static_cast<int>(enc_key.size()),
                                 hmac_key.data(), static_cast<int>(hmac_key.size())),
              0);
    return c;
}

// With HMAC type 3, spa_data is T of 171 characters followed by 43 base64 characters of the
// 32-byte HMAC, so 214 in all. The wire text skips the first 10 characters: 214 − 10 = 204.
TEST(Final, WorkedExampleSizes)
{
    ctx_ptr c = finalised(3);
    EXPECT_EQ(c->spa_data_len, 214);
    EXPECT_EQ(c->hmac_len, 43);
    const char *wire = nullptr;
    ASSERT_EQ(qel_get_spa_data(c.get(), &wire), 0);
    EXPECT_EQ(wire, c->spa_data + 10);
    EXPECT_EQ(std::strlen(wire), 204u);
    // The test accepts only these four characters as the first character of the wire text.
    EXPECT_NE(std::string("89+/").find(wire[0]), std::string::npos);
    // H is the HMAC of T (head included), appended without a separator.
    const std::string t(c->spa_data, 171);
    EXPECT_EQ(std::string(c->spa_data + 171), oracle::b64_nopad(oracle::hmac(3, hmac_key, t)));
    EXPECT_EQ(std::string(c->spa_data + 171), std::string(c->hmac));
    // The wire text holds only base64 alphabet characters, with no '=' padding.
    for (const char *p = wire; *p; ++p)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '/');
}

// The base64 length without padding is ceil(4n/3) for n raw bytes: 16→22, 20→27, 32→43, 48→64,
// 64→86. Type 0 appends nothing and leaves 171.
TEST(Final, HmacLengthsPerType)
{
    const int b64_lens[8] = {0, 22, 27, 43, 64, 86, 43, 86};
    for (int t = 0; t <= 7; ++t) {
        ctx_ptr c = finalised(t);
        EXPECT_EQ(c->spa_data_len, 171 + b64_lens[t]) << t;
        const char *wire = nullptr;
        ASSERT_EQ(qel_get_spa_data(c.get(), &wire), 0);
        // The wire text is always 10 characters shorter than spa_data.
        EXPECT_EQ(std::strlen(wire), static_cast<std::size_t>(161 + b64_lens[t]));
    }
}

// Each row states the key, its length, the HMAC key, its length and the status qel_spa_data_final
// must return. The table shows that with HMAC type 0 a null HMAC key and a negative length still
// succeed.
TEST(Final, StatusTable)
{
    struct {
        const char *name;
        int hmac_type;
        const char *k;
        int kl;
        const char *hk;
        int hkl;
        int status;
    } cases[] = {{"negative key length", 3, "k", -1, "h", 1, 95},
                 {"missing hmac key", 3, "k", 1, nullptr, 0, 95},
                 {"negative hmac key length", 3, "k", 1, "h", -1, 95},
                 {"no hmac needs no key", 0, "k", 1, nullptr, -1, 0},
                 {"hmac key of 137", 3, "k", 1, "x", 137, 109},
                 {"missing key", 3, nullptr, 0, "h", 1, 95}};
    const std::string long_key(137, 'h');
    for (auto &k : cases) {
        ctx_ptr c = example_ctx();
        ASSERT_EQ(qel_set_spa_hmac_type(c.get(), static_cast<short>(k.hmac_type)), 0);
        // The 137-byte row points at long_key, because the "x" literal in the table is only one
        // byte and cannot back a length of 137.
        const char *hk = k.hkl == 137 ? long_key.c_str() : k.hk;
        EXPECT_EQ(qel_spa_data_final(c.get(), k.k, k.kl, hk, k.hkl), k.status) << k.name;
    }
    // A failed HMAC step leaves T alone in spa_data.
    ctx_ptr c = example_ctx();
    ASSERT_EQ(qel_set_spa_hmac_type(c.get(), 3), 0);
    // Status 109 here comes after encryption, so spa_data_len 171 shows T was kept and no partial
    // HMAC was appended.
    EXPECT_EQ(qel_spa_data_final(c.get(), "k", 1, long_key.c_str(), 137), 109);
    EXPECT_EQ(c->spa_data_len, 171);
}

// The order of calls matters. Type 0 is rejected with 113 before the key is looked at. Once type 3
// is set, a null key gives 4, lengths of 137 and −1 give 109, and 136 is accepted.
TEST(Final, SetSpaHmacChecks)
{
    ctx_ptr c = finalised(0);
    EXPECT_EQ(qel_set_spa_hmac(c.get(), "k", 1), 113); // no HMAC type
    ASSERT_EQ(qel_set_spa_hmac_type(c.get(), 3), 0);
    const std::string k136(136, 'k');
    EXPECT_EQ(qel_set_spa_hmac(c.get(), nullptr, 1), 4);
    EXPECT_EQ(qel_set_spa_hmac(c.get(), k136.c_str(), 137), 109);
    EXPECT_EQ(qel_set_spa_hmac(c.get(), k136.c_str(), -1), 109);
    EXPECT_EQ(qel_set_spa_hmac(c.get(), k136.c_str(), 136), 0);
    // A successful call leaves a 43-character base64 HMAC for SHA-256.
    EXPECT_EQ(c->hmac_len, 43);
}

// Finalising the same context again keeps the length at 214, but the text must differ.
TEST(Final, SecondFinalisationChangesSaltAndHmac)
{
    ctx_ptr c = finalised(3);
    const std::string first = c->spa_data;
    ASSERT_EQ(qel_spa_data_final(c.get(), enc_key.data(), static_cast<int>(enc_key.size()),
                                 hmac_key.data(), static_cast<int>(hmac_key.size())),
              0);
    EXPECT_EQ(c->spa_data_len, 214);
    EXPECT_NE(first, std::string(c->spa_data));
}

TEST(Final, GetSpaDataWithoutData)
{
    ctx_ptr c = example_ctx();
    const char *w = nullptr;
    // An example context that was never finalised has no text to return, giving 98.
    EXPECT_EQ(qel_get_spa_data(c.get(), &w), 98);
}

// Opens a wire text with the given mode, HMAC type and keys, and returns the status of
// qel_new_with_data. On success the new context is handed to out when one is given; otherwise it
// is destroyed at once so nothing leaks. On failure nothing is freed.
int open_wire(const std::string &wire, int mode, short htype, const std::string &hk,
              const std::string &k, ctx_ptr *out = nullptr)
{
    qel_ctx_t r = nullptr;
    const int rv = qel_new_with_data(&r, wire.c_str(), k.data(), static_cast<int>(k.size()), mode,
                                     hk.data(), static_cast<int>(hk.size()), htype);
    if (rv == 0 && out)
        out->reset(r);
    else if (rv == 0)
        qel_destroy(r);
    return rv;
}

// 204 positions × 63 other characters means 12852 opens, each of which must fail with 75.
TEST(Received, EverySingleCharacterChangeFails)
{
    ctx_ptr c = finalised(3);
    const char *w = nullptr;
    ASSERT_EQ(qel_get_spa_data(c.get(), &w), 0);
    const std::string wire = w;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The unchanged text must open first, so each later 75 comes from the substitution and not
    // from a bad setup.
    ASSERT_EQ(open_wire(wire, 2, 3, hmac_key, enc_key), 0);
    for (std::size_t i = 0; i < wire.size(); ++i) {
        for (char ch : alphabet) {
            if (ch == wire[i])
                continue;
            std::string t = wire;
            t[i] = ch;
            // ASSERT stops at the first position that is accepted, to keep the output short.
            ASSERT_EQ(open_wire(t, 2, 3, hmac_key, enc_key), 75) << "position " << i << " " << ch;
        }
    }
}

TEST(Received, WrongKeys)
{
    ctx_ptr c = finalised(3);
    const char *w = nullptr;
    ASSERT_EQ(qel_get_spa_data(c.get(), &w), 0);
    // A wrong HMAC key gives 75 with everything else right.
    EXPECT_EQ(open_wire(w, 2, 3, "wrong hmac key", enc_key), 75);
    // Type 4 makes a 64-character HMAC, so the text is split at another point and the comparison
    // fails with 75.
    EXPECT_EQ(open_wire(w, 2, 4, hmac_key, enc_key), 75); // other type: other split
    const int rv = open_wire(w, 2, 3, hmac_key, "wrong key");
    // With a correct HMAC but the wrong encryption key, the failure comes later, and any of 106,
    // 107 or 108 is accepted.
    EXPECT_TRUE(rv == 107 || rv == 108 || rv == 106) << rv;
}

TEST(Received, HeadStillInFront)
{
    ctx_ptr c = finalised(3);
    ctx_ptr r;
    // Passes the full spa_data, head included, rather than the wire text, and it still decrypts.
    // added_salted_str stays 0 because the head was not added back.
    ASSERT_EQ(open_wire(c->spa_data, 2, 3, hmac_key, enc_key, &r), 0);
    EXPECT_EQ(r->added_salted_str, 0);
    EXPECT_STREQ(r->message, "10.0.0.1,tcp/22");
}

TEST(Received, VerifyLeavesTheTextReadyToDecrypt)
{
    ctx_ptr c = finalised(3);
    const char *w = nullptr;
    ASSERT_EQ(qel_get_spa_data(c.get(), &w), 0);
    qel_ctx_t r = nullptr;
    // A null encryption key of length 0 makes qel_new_with_data check only the HMAC and leave
    // decryption for later.
    ASSERT_EQ(qel_new_with_data(&r, w, nullptr, 0, 2, hmac_key.data(),
                                static_cast<int>(hmac_key.size()), 3),
              0);
    ctx_ptr rp(r);
    // After the check, spa_data is the first 171 characters of the sender's text: the HMAC is cut
    // off and the 10-character head is put back, which added_salted_str records.
    EXPECT_EQ(std::string(r->spa_data), std::string(c->spa_data, 171));
    EXPECT_EQ(r->added_salted_str, 1);
    EXPECT_STREQ(r->hmac, c->hmac);
    EXPECT_NE(r->state & QEL_STATE_HMAC_TYPE_CHANGED, 0u);
    // Decryption is run separately with the right key and yields the original message.
    ASSERT_EQ(qel_decrypt_spa_data(r, enc_key.data(), static_cast<int>(enc_key.size())), 0);
    EXPECT_STREQ(r->message, "10.0.0.1,tcp/22");
}

// All rows use the same wire text except where the text itself is the case under test. klen and
// hklen are passed through, except that hklen 1 means "the real length of hmac_key".
TEST(Received, StatusTable)
{
    ctx_ptr c = finalised(3);
    const char *w = nullptr;
    ASSERT_EQ(qel_get_spa_data(c.get(), &w), 0);
    const std::string wire = w;
    struct {
        const char *name;
        std::string text;
        int mode;
        short htype;
        int klen;
        int hklen;
        int status;
    } cases[] = {{"35 characters", std::string(35, 'A'), 2, 3, 1, 1, 67},
                 {"1500 characters", std::string(1500, 'A'), 2, 3, 1, 1, 67},
                 {"negative key length", wire, 2, 3, -1, 1, 95},
                 {"negative hmac key length", wire, 2, 3, 1, -1, 95},
                 {"mode 9", wire, 9, 3, 1, 1, 64},
                 {"hmac type 8", wire, 2, 8, 1, 1, 76},
                 {"hmac type 0 with a key", wire, 2, 0, 1, 1, 110},
                 {"hmac key of 137", wire, 2, 3, 1, 137, 109},
                 {"L + 35 characters", std::string(43 + 35, 'A'), 2, 3, 1, 1, 74},
                 {"L + 36 characters", std::string(43 + 36, 'A'), 2, 3, 1, 1, 75},
                 {"not base64", wire.substr(0, 20) + "-" + wire.substr(21), 2, 3, 1, 1, 47}};
    const std::string long_hk(137, 'h');
    for (auto &k : cases) {
        // A non-null marker that is never dereferenced. It shows whether the function wrote the
        // handle before failing.
        qel_ctx_t r = reinterpret_cast<qel_ctx_t>(0x1);
        const std::string hk = k.hklen == 137 ? long_hk : hmac_key;
        const int rv =
            qel_new_with_data(&r, k.text.c_str(), enc_key.data(), k.klen, k.mode, hk.data(),
                              k.hklen == 1 ? static_cast<int>(hk.size()) : k.hklen, k.htype);
        EXPECT_EQ(rv, k.status) << k.name;
        // Failures before decryption leave the handle as the caller had it.
        EXPECT_EQ(r, reinterpret_cast<qel_ctx_t>(0x1)) << k.name;
    }
    qel_ctx_t r = nullptr;
    // A null text gives 66.
    EXPECT_EQ(qel_new_with_data(&r, nullptr, "k", 1, 2, "h", 1, 3), 66);
    // A decryption failure sets the handle to null.
    r = reinterpret_cast<qel_ctx_t>(0x1);
    // A five-byte wrong key passes the HMAC check and then fails in decryption, which resets the
    // handle to null.
    EXPECT_NE(qel_new_with_data(&r, wire.c_str(), "wrong", 5, 2, hmac_key.data(),
                                static_cast<int>(hmac_key.size()), 3),
              0);
    EXPECT_EQ(r, nullptr);
}

TEST(Received, VerifyHmacDirectStatuses)
{
    ctx_ptr c = finalised(3);
    ctx_ptr r;
    qel_ctx_t raw = nullptr;
    // Opening the wire text with no keys only parses it, so the HMAC is still attached for the
    // direct calls below.
    ASSERT_EQ(qel_new_with_data(&raw, c->spa_data + 10, nullptr, 0, 2, nullptr, 0, 3), 0);
    r.reset(raw);
    EXPECT_EQ(qel_verify_hmac(r.get(), nullptr, 1), 4);
    // hmac_type is set by hand, without a setter, to reach the 110 path, and is then restored to
    // 3.
    r->hmac_type = 0;
    EXPECT_EQ(qel_verify_hmac(r.get(), "k", 1), 110);
    r->hmac_type = 3;
    EXPECT_EQ(qel_verify_hmac(r.get(), hmac_key.data(), static_cast<int>(hmac_key.size())), 0);
    // The HMAC is gone now: a second check splits off ciphertext and fails.
    EXPECT_EQ(qel_verify_hmac(r.get(), hmac_key.data(), static_cast<int>(hmac_key.size())), 75);
}

// Every mode x digest x HMAC type, for three kinds of message: what
// qel_spa_data_final makes, qel_new_with_data opens field for field.
TEST(RoundTrip, EveryModeDigestAndHmacType)
{
    // One kind of message: its type, text, optional NAT access, server auth and client timeout. A
    // null field or a zero timeout means the setter is not called.
    struct kind {
        short type;
        const char *msg;
        const char *nat;
        const char *auth;
        int timeout;
    };
    const kind kinds[] = {{1, "10.0.0.1,tcp/22,udp/53", nullptr, nullptr, 0},
                          {0, "10.0.0.1,systemctl restart sshd", nullptr, "server pass", 0},
                          {2, "192.168.0.9,tcp/8443", "10.1.1.1,22", "auth", 120}};
    // 6 modes × 7 digests × 8 HMAC types × 3 kinds gives 1008 round trips.
    for (int mode : {1, 2, 3, 5, 6, 8}) {
        for (short digest = 1; digest <= 7; ++digest) {
            for (short ht = 0; ht <= 7; ++ht) {
                for (const kind &k : kinds) {
                    ctx_ptr c = new_ctx();
                    ASSERT_EQ(qel_set_spa_message_type(c.get(), k.type), 0);
                    ASSERT_EQ(qel_set_spa_message(c.get(), k.msg), 0);
                    if (k.nat) {
                        ASSERT_EQ(qel_set_spa_nat_access(c.get(), k.nat), 0);
                    }
                    if (k.auth) {
                        ASSERT_EQ(qel_set_spa_server_auth(c.get(), k.auth), 0);
                    }
                    if (k.timeout) {
                        ASSERT_EQ(qel_set_spa_client_timeout(c.get(), k.timeout), 0);
                    }
                    ASSERT_EQ(qel_set_username(c.get(), "user.name"), 0);
                    ASSERT_EQ(qel_set_spa_encryption_mode(c.get(), mode), 0);
                    ASSERT_EQ(qel_set_spa_digest_type(c.get(), digest), 0);
                    ASSERT_EQ(qel_set_spa_hmac_type(c.get(), ht), 0);
                    ASSERT_EQ(qel_spa_data_final(c.get(), enc_key.data(),
                                                 static_cast<int>(enc_key.size()), hmac_key.data(),
                                                 static_cast<int>(hmac_key.size())),
                              0);
                    const char *w = nullptr;
                    ASSERT_EQ(qel_get_spa_data(c.get(), &w), 0);
                    ctx_ptr r;
                    // For HMAC type 0 the receiver gets an empty HMAC key.
                    ASSERT_EQ(open_wire(w, mode, ht, ht ? hmac_key : std::string(), enc_key, &r), 0)
                        << "mode " << mode << " digest " << digest << " hmac " << ht;
                    EXPECT_STREQ(r->rand_value, c->rand_value);
                    EXPECT_STREQ(r->username, "user.name");
                    EXPECT_EQ(r->timestamp, c->timestamp);
                    EXPECT_STREQ(r->version, "3.0.0");
                    EXPECT_EQ(r->message_type, c->message_type);
                    EXPECT_STREQ(r->message, k.msg);
                    EXPECT_EQ(str_or_empty(r->nat_access), str_or_empty(k.nat));
                    EXPECT_EQ(str_or_empty(r->server_auth), str_or_empty(k.auth));
                    // Only kinds with a non-zero message type carry a timeout; here that is the
                    // type 2 kind with 120.
                    EXPECT_EQ(r->client_timeout,
                              static_cast<std::uint32_t>(k.type ? k.timeout : 0));
                    EXPECT_EQ(r->digest_type, digest);
                    EXPECT_STREQ(r->digest, c->digest);
                    // Every mode is expected to report encryption type 1.
                    EXPECT_EQ(r->encryption_type, 1);
                }
            }
        }
    }
}

} // namespace

namespace {

// The longest plaintext that survives the HMAC check and decryption: the
// check puts the 10-character head back, and a text of 400 characters or
// more is taken for GPG. So 271 bytes decrypt and 272 give 65.
TEST(RoundTrip, LongestPlaintextThroughTheHmacCheck)
{
    // For each target, searches username lengths 1 to 40 and server-auth lengths 1 to 63 for a
    // combination whose plaintext is exactly that many bytes, then finalises and opens it once.
    for (auto [target, status] : {std::pair{271, 0}, std::pair{272, 65}}) {
        bool found = false;
        // found ends both loops after the first combination that matches, so each target is
        // exercised exactly once.
        for (int ulen = 1; ulen <= 40 && !found; ++ulen) {
            for (int alen = 1; alen <= 63 && !found; ++alen) {
                ctx_ptr c = example_ctx();
                ASSERT_EQ(qel_set_username(
                              c.get(), std::string(static_cast<std::size_t>(ulen), 'u').c_str()),
                          0);
                ASSERT_EQ(qel_set_spa_message(c.get(),
                                              "10.0.0.1,tcp/22,udp/53,tcp/8080,udp/5353,tcp/443"),
                          0);
                ASSERT_EQ(qel_set_spa_server_auth(
                              c.get(), std::string(static_cast<std::size_t>(alen), 'a').c_str()),
                          0);
                // Encoding alone is enough to learn the lengths, before any keys are used.
                ASSERT_EQ(qel_encode_spa_data(c.get()), 0);
                // The plaintext is the encoded data, a one-byte separator and the digest, e.g. 200
                // + 1 + 70 = 271 for the success target.
                if (c->encoded_data_len + 1 + c->digest_len != target)
                    continue;
                found = true;
                ASSERT_EQ(qel_set_spa_hmac_type(c.get(), 3), 0);
                ASSERT_EQ(qel_spa_data_final(c.get(), enc_key.data(),
                                             static_cast<int>(enc_key.size()), hmac_key.data(),
                                             static_cast<int>(hmac_key.size())),
                          0);
                const char *w = nullptr;
                ASSERT_EQ(qel_get_spa_data(c.get(), &w), 0);
                EXPECT_EQ(open_wire(w, 2, 3, hmac_key, enc_key), status) << target;
            }
        }
        // Fails if no combination in the searched ranges gives the target length.
        EXPECT_TRUE(found) << target;
    }
}

} // namespace

namespace {

// Each row starts from a newly finalised context, marks encoded_data[0] with 'X', applies one
// change, and finalises again. The marker survives only if encoding was skipped.
TEST(Final, EncodesAgainOnlyAfterAChange)
{
    // A marker in the encoded message survives a finalisation that does not
    // encode again, and is replaced by one that does.
    struct {
        const char *name;
        // The setter under test; it must return 0.
        std::function<int(qel_ctx_t)> change;
        bool encodes;
    } cases[] = {
        {"nothing", [](qel_ctx_t) { return 0; }, false},
        {"message", [](qel_ctx_t p) { return qel_set_spa_message(p, "10.0.0.2,tcp/22"); }, true},
        {"digest type", [](qel_ctx_t p) { return qel_set_spa_digest_type(p, 5); }, true},
        {"message type", [](qel_ctx_t p) { return qel_set_spa_message_type(p, 1); }, true},
        {"encryption type", [](qel_ctx_t p) { return qel_set_spa_encryption_type(p, 1); }, true},
        {"timestamp", [](qel_ctx_t p) { return qel_set_timestamp(p, 0); }, true},
        // The mode and HMAC type bits are not consulted.
        {"encryption mode", [](qel_ctx_t p) { return qel_set_spa_encryption_mode(p, 5); }, false},
        {"hmac type", [](qel_ctx_t p) { return qel_set_spa_hmac_type(p, 3); }, false}};
    for (auto &k : cases) {
        ctx_ptr c = finalised(3);
        // The marker is written directly into the encoded buffer, so only a new encoding can
        // replace it.
        c->encoded_data[0] = 'X';
        ASSERT_EQ(k.change(c.get()), 0) << k.name;
        ASSERT_EQ(qel_spa_data_final(c.get(), enc_key.data(), static_cast<int>(enc_key.size()),
                                     hmac_key.data(), static_cast<int>(hmac_key.size())),
                  0);
        EXPECT_EQ(c->encoded_data[0] != 'X', k.encodes) << k.name;
        // Whatever the change was, finalisation clears every re-encode bit.
        EXPECT_EQ(c->state & QEL_STATE_REENCODE_BITS, 0u) << k.name;
        // release hands the context to qel_destroy, so ctx_ptr does not free it a second time, and
        // the destroy status is checked.
        EXPECT_EQ(qel_destroy(c.release()), 0);
    }
}

} // namespace
