// Encoding of the fields into the SPA message and its digest, and the
// decoder with its field parsers and statuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib_helpers.h"

using namespace testing_qel;

namespace {

const char example_encoded[] = "1234567890123456:YWxpY2U:1700000000:3.0.0:1:MTAuMC4wLjEsdGNwLzIy";

TEST(Encode, WorkedExampleByteForByte)
{
    ctx_ptr c = example_ctx();
    ASSERT_EQ(qel_encode_spa_data(c.get()), 0);
    EXPECT_STREQ(c->encoded_data, example_encoded);
    EXPECT_EQ(c->encoded_data_len, 64);
    // A 43-character digest is unpadded Base64 of 32 bytes (42.7 characters, rounded up), which is
    // the length the table below gives for digest type 3.
    EXPECT_STREQ(c->digest, "fQy0GqlQvlxeem+cEu72XDyRalvUtcxR4EZTlNgsLaA");
    EXPECT_EQ(c->digest_len, 43);
    // A successful encode clears every change bit.
    EXPECT_EQ(c->state & ~QEL_STATE_ENCODE_KEEP_MASK, 0u);
    // The initialized bit must lie inside the kept mask, since it survives the encode that cleared
    // everything else.
    EXPECT_EQ(c->state & QEL_STATE_INITIALIZED, QEL_STATE_INITIALIZED);
}

TEST(Encode, ClientTimeoutAndType)
{
    // A nonzero timeout turns type 1 into 3 and appends the timeout. A zero timeout turns 3 back
    // into 1 and writes no timeout field.
    struct {
        short type;
        int timeout;
        const char *tail;
    } cases[] = {{1, 30, ":3:MTAuMC4wLjEsdGNwLzIy:30"},
                 {3, 0, ":1:MTAuMC4wLjEsdGNwLzIy"},
                 {1, 0, ":1:MTAuMC4wLjEsdGNwLzIy"}};
    for (auto &k : cases) {
        ctx_ptr c = example_ctx();
        ASSERT_EQ(qel_set_spa_client_timeout(c.get(), k.timeout), 0);
        // Set the type last so that the encoder has to re-map it.
        ASSERT_EQ(qel_set_spa_message_type(c.get(), k.type), 0);
        ASSERT_EQ(qel_encode_spa_data(c.get()), 0);
        const std::string enc = c->encoded_data;
        // The tail starts at the type field. The 42 characters before it must match the worked
        // example whatever the type.
        EXPECT_EQ(enc.substr(enc.size() - std::strlen(k.tail)), k.tail) << k.type;
        EXPECT_EQ(enc.substr(0, 42), std::string(example_encoded).substr(0, 42));
    }
    // A command message never carries the timeout.
    ctx_ptr c = example_ctx();
    // Unlike type 1 above, a command of type 0 keeps its type when a timeout is set after the
    // message.
    ASSERT_EQ(qel_set_spa_message_type(c.get(), 0), 0);
    ASSERT_EQ(qel_set_spa_message(c.get(), "10.0.0.1,ls -l"), 0);
    ASSERT_EQ(qel_set_spa_client_timeout(c.get(), 30), 0);
    ASSERT_EQ(qel_encode_spa_data(c.get()), 0);
    EXPECT_EQ(std::string(c->encoded_data),
              "1234567890123456:YWxpY2U:1700000000:3.0.0:0:" + b64("10.0.0.1,ls -l"));
}

TEST(Encode, OptionalFieldsInOrder)
{
    ctx_ptr c = example_ctx();
    // With NAT text, server auth and a timeout, type 1 becomes 4, and the optional fields follow
    // the message as NAT, then auth, then timeout.
    ASSERT_EQ(qel_set_spa_nat_access(c.get(), "192.168.1.5,22"), 0);
    ASSERT_EQ(qel_set_spa_server_auth(c.get(), "secret"), 0);
    ASSERT_EQ(qel_set_spa_client_timeout(c.get(), 45), 0);
    ASSERT_EQ(qel_encode_spa_data(c.get()), 0);
    EXPECT_EQ(std::string(c->encoded_data),
              "1234567890123456:YWxpY2U:1700000000:3.0.0:4:MTAuMC4wLjEsdGNwLzIy:" +
                  b64("192.168.1.5,22") + ":" + b64("secret") + ":45");
    ctx_ptr d;
    // Decoding the result back checks that the decoder reads the same optional fields in the same
    // positions.
    ASSERT_EQ(decode_plaintext(with_digest(c->encoded_data), &d), 0);
    EXPECT_STREQ(d->nat_access, "192.168.1.5,22");
    EXPECT_STREQ(d->server_auth, "secret");
    EXPECT_EQ(d->client_timeout, 45u);
    EXPECT_EQ(d->message_type, 4);
}

// Every refusal below returns 97 except the unknown digest type, which returns 99. The first block
// also checks that a refused encode leaves no encoded text.
TEST(Encode, Refusals)
{
    {
        ctx_ptr c = new_ctx(); // no message
        EXPECT_EQ(qel_encode_spa_data(c.get()), 97);
        EXPECT_EQ(c->encoded_data, nullptr);
    }
    {
        ctx_ptr c = example_ctx();
        c->message_type = 2; // NAT access without a NAT text
        EXPECT_EQ(qel_encode_spa_data(c.get()), 97);
    }
    {
        ctx_ptr c = example_ctx();
        // A colon inside the username would add a field boundary to the colon-separated text, so
        // the encoder refuses it.
        c->username[0] = ':';
        EXPECT_EQ(qel_encode_spa_data(c.get()), 97);
    }
    {
        ctx_ptr c = example_ctx();
        // An empty version would leave an empty field, which the decoder table rejects with 20.
        c->version[0] = '\0';
        EXPECT_EQ(qel_encode_spa_data(c.get()), 97);
    }
    {
        // A failed digest keeps the change bits, so the next call encodes again.
        ctx_ptr c = example_ctx();
        // Digest type 9 lies outside the 1 to 7 range covered by the length table below.
        c->digest_type = 9;
        EXPECT_EQ(qel_encode_spa_data(c.get()), 99);
        EXPECT_NE(c->state & QEL_STATE_REENCODE_BITS, 0u);
    }
}

TEST(Encode, DigestLengthsPerType)
{
    // Indexed by digest type, with entry 0 unused. Each entry is an unpadded Base64 length, so 22,
    // 27, 43, 64 and 86 characters come from 16, 20, 32, 48 and 64 bytes.
    const int lens[] = {0, 22, 27, 43, 64, 86, 43, 86};
    for (short t = 1; t <= 7; ++t) {
        ctx_ptr c = example_ctx();
        ASSERT_EQ(qel_set_spa_digest_type(c.get(), t), 0);
        ASSERT_EQ(qel_encode_spa_data(c.get()), 0);
        EXPECT_EQ(c->digest_len, lens[t]);
        // The digest covers only the encoded text, the same input the oracle hashes.
        EXPECT_EQ(std::string(c->digest), oracle::b64_nopad(oracle::digest(t, example_encoded)));
    }
}

TEST(Encode, RawDigestOfSpaData)
{
    ctx_ptr c = example_ctx();
    // Before qel_spa_data_final there is no spa_data to hash, hence 98.
    EXPECT_EQ(qel_set_raw_spa_digest(c.get()), 98);
    ASSERT_EQ(qel_spa_data_final(c.get(), "key", 3, nullptr, 0), 0);
    EXPECT_EQ(qel_set_raw_spa_digest(c.get()), 99); // no raw digest type yet
    ASSERT_EQ(qel_set_raw_spa_digest_type(c.get(), 2), 0);
    ASSERT_EQ(qel_set_raw_spa_digest(c.get()), 0);
    // The raw digest covers the final spa_data, not the plaintext. Type 2 gives 27 characters, the
    // unpadded Base64 of 20 bytes.
    EXPECT_EQ(std::string(c->raw_digest), oracle::b64_nopad(oracle::digest(2, c->spa_data)));
    EXPECT_EQ(c->raw_digest_len, 27);
    const char *s = nullptr;
    ASSERT_EQ(qel_get_raw_spa_digest(c.get(), &s), 0);
    // The getter hands back the context's own buffer, so the pointer is valid only while the
    // context lives.
    EXPECT_EQ(s, c->raw_digest);
}

TEST(Decode, WorkedExampleBack)
{
    ctx_ptr d;
    ASSERT_EQ(decode_plaintext(with_digest(example_encoded), &d), 0);
    EXPECT_STREQ(d->rand_value, "1234567890123456");
    EXPECT_STREQ(d->username, "alice");
    EXPECT_EQ(d->timestamp, 1700000000);
    EXPECT_STREQ(d->version, "3.0.0");
    EXPECT_EQ(d->message_type, 1);
    EXPECT_STREQ(d->message, "10.0.0.1,tcp/22");
    // Absent optional fields decode as null pointers, not as empty strings.
    EXPECT_EQ(d->nat_access, nullptr);
    EXPECT_EQ(d->server_auth, nullptr);
    // The digest type is not written in the text; it is set from the appended 43-character digest.
    EXPECT_EQ(d->digest_type, 3);
    EXPECT_EQ(d->encoded_data_len, 64);
    EXPECT_STREQ(d->digest, "fQy0GqlQvlxeem+cEu72XDyRalvUtcxR4EZTlNgsLaA");
}

TEST(Decode, DigestTypeFromLength)
{
    // Types 3 and 6 both give 43 characters, and 5 and 7 both give 86, yet each must come back as
    // the type that produced it.
    for (int t = 1; t <= 7; ++t) {
        ctx_ptr d;
        ASSERT_EQ(decode_plaintext(with_digest(example_encoded, t), &d), 0) << t;
        EXPECT_EQ(d->digest_type, t);
    }
}

const std::string R = "1234567890123456";
const std::string U = b64("alice");
const std::string M = b64("10.0.0.1,tcp/22");

// Builds a text with the worked example's random value, username and version. The caller supplies
// the timestamp, the type and everything after the type.
std::string fields(const std::string &ts, const std::string &type, const std::string &rest)
{
    return R + ":" + U + ":" + ts + ":3.0.0:" + type + ":" + rest;
}

struct decode_case {
    const char *name;
    std::string encoded; // the digest is appended
    int status;
};
// gtest would otherwise print the case as raw bytes, padding included.
void PrintTo(const decode_case &c, std::ostream *os) { *os << c.name; }

class DecodeStatus : public ::testing::TestWithParam<decode_case> {};
TEST_P(DecodeStatus, Status)
{
    EXPECT_EQ(decode_plaintext(with_digest(GetParam().encoded)), GetParam().status)
        << GetParam().encoded;
}

// One case per decoder status, with pairs on both sides of a limit. A 20-character random value
// passes and 15 fails; 48 username bytes pass and 49 fail; timestamps up to 4294967295 pass and
// 4294967296 fails; a timeout of 65536 passes and 65537 fails. With a timeout type, a field
// between the message and the timeout is read as server auth.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeStatus,
    ::testing::Values(
        decode_case{"rand_20", "12345678901234567890:" + U + ":1700000000:3.0.0:1:" + M, 0},
        decode_case{"rand_15", "123456789012345:" + U + ":1700000000:3.0.0:1:" + M, 12},
        decode_case{"user_missing", R + "::1700000000:3.0.0:1:" + M, 13},
        decode_case{"user_48", R + ":" + b64(std::string(48, 'u')) + ":1700000000:3.0.0:1:" + M, 0},
        decode_case{"user_49", R + ":" + b64(std::string(49, 'u')) + ":1700000000:3.0.0:1:" + M,
                    14},
        decode_case{"user_not_b64", R + ":YW-pY2U:1700000000:3.0.0:1:" + M, 15},
        decode_case{"user_invalid", R + ":" + b64("a:b") + ":1700000000:3.0.0:1:" + M, 16},
        decode_case{"ts_missing", fields("", "1", M), 17},
        decode_case{"ts_13", fields("1234567890123", "1", M), 18},
        decode_case{"ts_negative", fields("-1", "1", M), 19},
        decode_case{"ts_u32_max", fields("4294967295", "1", M), 0},
        decode_case{"ts_2038", fields("2147483648", "1", M), 0},
        decode_case{"ts_above_u32", fields("4294967296", "1", M), 19},
        decode_case{"version_missing", R + ":" + U + ":1700000000::1:" + M, 20},
        decode_case{"version_9", R + ":" + U + ":1700000000:123456789:1:" + M, 21},
        decode_case{"type_missing", fields("1700000000", "", M), 22},
        decode_case{"type_3_chars", fields("1700000000", "001", M), 23},
        decode_case{"type_7", fields("1700000000", "7", M), 24},
        decode_case{"msg_missing", fields("1700000000", "1", ":" + b64("x")), 25},
        decode_case{"msg_not_b64", fields("1700000000", "1", "MTAu-C4w"), 27},
        decode_case{"cmd_invalid", fields("1700000000", "0", b64("10.0.0.1")), 28},
        decode_case{"access_invalid", fields("1700000000", "1", b64("10.0.0.1,tcp/0")), 29},
        decode_case{"access_none0", fields("1700000000", "1", b64("10.0.0.1,none/0")), 0},
        decode_case{"nat_missing", fields("1700000000", "2", M + "::" + b64("a")), 30},
        decode_case{"nat_not_b64", fields("1700000000", "2", M + ":a-b"), 32},
        decode_case{"nat_invalid", fields("1700000000", "2", M + ":" + b64("1.2.3.4:22")), 33},
        decode_case{"nat_ok", fields("1700000000", "5", M + ":" + b64("1.2.3.4,22")), 0},
        decode_case{"type4_no_nat", fields("1700000000", "4", M + "::30"), 30},
        decode_case{"auth_ok", fields("1700000000", "1", M + ":" + b64("pw")), 0},
        decode_case{"auth_not_b64", fields("1700000000", "1", M + ":p-w"), 35},
        decode_case{"one_field_too_many", fields("1700000000", "1", M + ":" + b64("pw") + ":x"),
                    10},
        decode_case{"type2_too_many",
                    fields("1700000000", "2", M + ":" + b64("1.2.3.4,22") + ":YQ:YQ"), 10},
        decode_case{"timeout_ok", fields("1700000000", "3", M + ":30"), 0},
        decode_case{"timeout_with_auth", fields("1700000000", "3", M + ":" + b64("pw") + ":30"), 0},
        decode_case{"timeout_auth_not_b64", fields("1700000000", "3", M + ":p-w:30"), 38},
        decode_case{"timeout_missing", fields("1700000000", "3", M), 39},
        decode_case{"timeout_not_digits", fields("1700000000", "3", M + ":3x"), 41},
        decode_case{"timeout_65536", fields("1700000000", "3", M + ":65536"), 0},
        decode_case{"timeout_65537", fields("1700000000", "3", M + ":65537"), 42},
        decode_case{"timeout_type6",
                    fields("1700000000", "6", M + ":" + b64("1.2.3.4,22") + ":" + b64("pw") + ":9"),
                    0}));

TEST(Decode, MessageLengthBoundary)
{
    // A message of 192 characters is 256 Base64 characters; 193 are 258.
    std::string m192 = "10.0.0.1";
    // 8 + 23 × 8 = 192 characters.
    for (int i = 0; i < 23; ++i)
        m192 += ",tcp/222";
    // 8 + 23 × 7 + 3 × 8 = 193 characters, one over the limit.
    std::string m193 = "10.0.0.1";
    for (int i = 0; i < 23; ++i)
        m193 += ",tcp/22";
    for (int i = 0; i < 3; ++i)
        m193 += ",tcp/222";
    ASSERT_EQ(m192.size(), 192u);
    ASSERT_EQ(m193.size(), 193u);
    EXPECT_EQ(decode_plaintext(with_digest(fields("1700000000", "1", b64(m192)))), 0);
    EXPECT_EQ(decode_plaintext(with_digest(fields("1700000000", "1", b64(m193)))), 26);
}

TEST(Decode, FramingStatuses)
{
    const std::string good = with_digest(example_encoded);
    // 35 characters are too short for the fields plus a digest, and 1500 repeated characters are
    // too long; both give 6.
    EXPECT_EQ(decode_plaintext(good.substr(0, 35)), 6);
    EXPECT_EQ(decode_plaintext(std::string(1500, '1')), 6);
    std::string ctl = good;
    // Index 20 falls inside the username field. A tab, DEL or a byte with the high bit set there
    // each give 7.
    ctl[20] = '\t';
    EXPECT_EQ(decode_plaintext(ctl), 7);
    std::string high = good;
    high[20] = '\x80';
    EXPECT_EQ(decode_plaintext(high), 7);
    std::string del = good;
    del[20] = '\x7f';
    EXPECT_EQ(decode_plaintext(del), 7);
    // Five colon-separated parts, digest included, are too few and give 8.
    EXPECT_EQ(decode_plaintext("1234567890123456:a:b:c:dddddddddddddddddddddd"), 8);
    // 42 characters of digest fit no digest type.
    EXPECT_EQ(decode_plaintext(good.substr(0, good.size() - 1)), 99);
    std::string wrong = good;
    // Changing the last digest character keeps the length, so a type is still found, but the
    // digest no longer matches: 108.
    wrong[wrong.size() - 1] = wrong[wrong.size() - 1] == 'A' ? 'B' : 'A';
    EXPECT_EQ(decode_plaintext(wrong), 108);
    std::string body = good;
    // Index 30 lies inside the timestamp, so the body changes while the digest stays the same,
    // which also gives 108.
    body[30] = body[30] == '1' ? '2' : '1';
    EXPECT_EQ(decode_plaintext(body), 108);
}

TEST(Decode, EncodedButRefusedByTheDecoder)
{
    // Each case alters the worked example so that the encoder still returns 0 but the decoder
    // refuses the result with the given status. For example, a 63-byte username passes the encoder
    // although the decoder stops at 48.
    struct {
        const char *name;
        std::function<void(qel_ctx_t)> set;
        int status;
    } cases[] = {
        {"user_63", [](qel_ctx_t c) { qel_set_username(c, std::string(63, 'u').c_str()); }, 14},
        {"user_49", [](qel_ctx_t c) { qel_set_username(c, std::string(49, 'u').c_str()); }, 14},
        // Without a NAT text the decoder reads the next field as one: for the
        // kinds with a timeout that is the timeout, which is no NAT text (33);
        // without a timeout there is no field left (30).
        {"type4_without_nat",
         [](qel_ctx_t c) {
             qel_set_spa_client_timeout(c, 10);
             qel_set_spa_message_type(c, 4);
         },
         33},
        {"type6_without_nat",
         [](qel_ctx_t c) {
             qel_set_spa_client_timeout(c, 10);
             qel_set_spa_message_type(c, 6);
         },
         33},
        {"type5_without_nat", [](qel_ctx_t c) { qel_set_spa_message_type(c, 5); }, 30},
        {"type4_written_as_2", [](qel_ctx_t c) { c->message_type = 4; }, 30},
        {"type6_written_as_5", [](qel_ctx_t c) { qel_set_spa_message_type(c, 6); }, 30},
        {"timeout_70000", [](qel_ctx_t c) { qel_set_spa_client_timeout(c, 70000); }, 42}};
    for (auto &k : cases) {
        ctx_ptr c = example_ctx();
        k.set(c.get());
        ASSERT_EQ(qel_encode_spa_data(c.get()), 0) << k.name;
        // The plaintext is built by hand from the encoder's own digest, so only the decoder's
        // field checks can refuse it.
        EXPECT_EQ(decode_plaintext(std::string(c->encoded_data) + ":" + c->digest), k.status)
            << k.name;
    }
}

TEST(Decode, FailedDecodeKeepsEarlierFields)
{
    ctx_ptr d;
    // Type 7 fails with 24 after the random value, username and timestamp were parsed, and those
    // fields stay set in the context.
    EXPECT_EQ(decode_plaintext(with_digest(fields("1700000000", "7", M)), &d), 24);
    EXPECT_STREQ(d->rand_value, "1234567890123456");
    EXPECT_STREQ(d->username, "alice");
    EXPECT_EQ(d->timestamp, 1700000000);
}

} // namespace
