// The message context: defaults, setters with their checks and statuses,
// getters, the client-timeout re-map, GPG stand-ins and the helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base64.h"
#include "lib_helpers.h"

using namespace testing_qel;

namespace {

// True only when the first n characters are ASCII digits and the string ends exactly there, so
// both a longer and a shorter value fail.
bool all_digits(const char *s, int n)
{
    for (int i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return s[n] == '\0';
}

TEST(Context, NewHasTheDefaults)
{
    // The timestamp must fall between this reading and two seconds later, which allows for the
    // clock ticking during qel_new.
    const std::int64_t before = std::time(nullptr);
    ctx_ptr c = new_ctx();
    const char *s = nullptr;
    ASSERT_EQ(qel_get_rand_value(c.get(), &s), 0);
    EXPECT_TRUE(all_digits(s, 16)) << s;
    ASSERT_EQ(qel_get_username(c.get(), &s), 0);
    EXPECT_EQ(validate_username(s), 0);
    std::int64_t ts = 0;
    ASSERT_EQ(qel_get_timestamp(c.get(), &ts), 0);
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, before + 2);
    ASSERT_EQ(qel_get_version(c.get(), &s), 0);
    EXPECT_STREQ(s, "3.0.0");
    short v = 0;
    qel_get_spa_digest_type(c.get(), &v);
    EXPECT_EQ(v, 3);
    qel_get_spa_message_type(c.get(), &v);
    EXPECT_EQ(v, 1);
    qel_get_spa_encryption_type(c.get(), &v);
    EXPECT_EQ(v, 1);
    qel_get_spa_hmac_type(c.get(), &v);
    EXPECT_EQ(v, 0);
    qel_get_raw_spa_digest_type(c.get(), &v);
    EXPECT_EQ(v, 0);
    int mode = 0;
    qel_get_spa_encryption_mode(c.get(), &mode);
    EXPECT_EQ(mode, 2);
    std::uint32_t to = 1;
    qel_get_spa_client_timeout(c.get(), &to);
    EXPECT_EQ(to, 0u);
    // Each text getter starts from a non-null pointer, so a getter that left s untouched is caught
    // instead of passing by chance.
    for (auto getter :
         {qel_get_spa_message, qel_get_spa_nat_access, qel_get_spa_server_auth, qel_get_spa_digest,
          qel_get_raw_spa_digest, qel_get_encoded_data, qel_get_spa_hmac}) {
        s = "x";
        EXPECT_EQ(getter(c.get(), &s), 0);
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(c->state & QEL_STATE_INITIALIZED, QEL_STATE_INITIALIZED);
    // The change bits are set so that the first finalisation encodes.
    EXPECT_NE(c->state & QEL_STATE_REENCODE_BITS, 0u);
    EXPECT_EQ(c->init_marker, QEL_CTX_INITIALIZED);
}

TEST(Context, RandomValuesDifferAndAreDigits)
{
    ctx_ptr a = new_ctx(), b = new_ctx();
    EXPECT_STRNE(a->rand_value, b->rand_value);
    ASSERT_EQ(qel_set_rand_value(a.get(), nullptr), 0);
    EXPECT_TRUE(all_digits(a->rand_value, 16));
    // Every digit shows up over many draws (a biased or constant digit would not).
    std::vector<int> seen(10, 0);
    // 200 draws of 16 digits give 3200 digits, about 320 per digit if the draw is uniform.
    // Requiring more than 200 of each digit fails only on a digit that is missing or strongly
    // under-drawn.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(qel_set_rand_value(a.get(), nullptr), 0);
        for (int j = 0; j < 16; ++j)
            ++seen[static_cast<std::size_t>(a->rand_value[j] - '0')];
    }
    for (int d = 0; d < 10; ++d)
        EXPECT_GT(seen[static_cast<std::size_t>(d)], 200) << d;
}

TEST(Context, RandValueLength)
{
    ctx_ptr c = new_ctx();
    const std::string old = c->rand_value;
    struct {
        const char *v;
        int status;
    } cases[] = {{"123", 86},
                 {"12345678901234567", 86},
                 {"", 86},
                 {"abcdefghijklmnop", 0},
                 {"1234567890123456", 0}};
    // These cases accept a 16-letter value and refuse 3, 17 and 0 characters, so only the length
    // decides here. before is re-read each round, so a refused value is compared with the last
    // value that was accepted.
    for (auto &k : cases) {
        const std::string before = c->rand_value;
        EXPECT_EQ(qel_set_rand_value(c.get(), k.v), k.status) << k.v;
        EXPECT_STREQ(c->rand_value, k.status == 0 ? k.v : before.c_str());
    }
}

// Restores an environment variable when the test ends.
struct env_restore {
    std::string name, value;
    bool was_set;
    // Records whether the variable existed, and not only its value, so the destructor can unset a
    // variable the test created instead of leaving it set to an empty string.
    explicit env_restore(const char *n) : name(n), was_set(std::getenv(n) != nullptr)
    {
        if (was_set)
            value = std::getenv(n);
    }
    ~env_restore()
    {
        if (was_set)
            setenv(name.c_str(), value.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(Context, UserNameFromEnvironmentIsCut)
{
    env_restore keep_spoof("SPOOF_USER"), keep_logname("LOGNAME");
    ctx_ptr c = new_ctx();
    const std::string long_name(70, 'u');
    ASSERT_EQ(setenv("SPOOF_USER", long_name.c_str(), 1), 0);
    EXPECT_EQ(qel_set_username(c.get(), ""), 0);
    // The 70-character name is stored as 63 characters while the environment keeps all 70, so the
    // cut applies to the context's copy only.
    EXPECT_EQ(std::string(c->username), std::string(63, 'u'));
    EXPECT_EQ(std::string(std::getenv("SPOOF_USER")), long_name);
    ASSERT_EQ(setenv("SPOOF_USER", "bob", 1), 0);
    EXPECT_EQ(qel_set_username(c.get(), nullptr), 0);
    EXPECT_STREQ(c->username, "bob");
    // A refused name from the environment keeps the old one.
    ASSERT_EQ(setenv("SPOOF_USER", "b:ob", 1), 0);
    EXPECT_EQ(qel_set_username(c.get(), nullptr), 91);
    EXPECT_STREQ(c->username, "bob");
    unsetenv("SPOOF_USER");
    // With SPOOF_USER unset, LOGNAME is used, which shows that SPOOF_USER is checked first while
    // it is present.
    ASSERT_EQ(setenv("LOGNAME", "carol", 1), 0);
    EXPECT_EQ(qel_set_username(c.get(), nullptr), 0);
    EXPECT_STREQ(c->username, "carol");
}

TEST(Context, UserNameGiven)
{
    ctx_ptr c = new_ctx();
    struct {
        std::string name;
        int status;
        std::string stored;
    } cases[] = {{"alice", 0, "alice"},
                 {std::string(80, 'a'), 0, std::string(63, 'a')},
                 {":alice", 90, "alice"},
                 {"ali:ce", 91, "alice"},
                 // The cut comes before the check: a bad 64th character is dropped.
                 {std::string(63, 'a') + ":", 0, std::string(63, 'a')}};
    for (auto &k : cases) {
        EXPECT_EQ(qel_set_username(c.get(), k.name.c_str()), k.status) << k.name;
        EXPECT_EQ(std::string(c->username), k.stored);
        // After each accepted case the name is reset to alice, so each refused case can show that
        // the old value, alice, is kept.
        if (k.status == 0)
            qel_set_username(c.get(), "alice");
    }
}

TEST(Context, TimestampCountsFromNow)
{
    ctx_ptr c = new_ctx();
    // Offsets count from the clock, not from the previous value: after +60 and then -30, the
    // timestamp lies within a second of now-30.
    ASSERT_EQ(qel_set_timestamp(c.get(), 60), 0);
    ASSERT_EQ(qel_set_timestamp(c.get(), -30), 0);
    const std::int64_t now = std::time(nullptr);
    EXPECT_GE(c->timestamp, now - 31);
    EXPECT_LE(c->timestamp, now - 29);
    const std::int64_t kept = c->timestamp;
    // The most negative int, written as -2147483647 - 1 so that it stays an int expression, is
    // refused with 88 and leaves the timestamp as it was.
    EXPECT_EQ(qel_set_timestamp(c.get(), -2147483647 - 1), 88);
    EXPECT_EQ(c->timestamp, kept);
}

TEST(Context, MessageChecksByType)
{
    ctx_ptr c = new_ctx();
    EXPECT_EQ(qel_set_spa_message(c.get(), "10.0.0.1,tcp/22"), 0);
    ASSERT_EQ(qel_set_spa_message_type(c.get(), 0), 0);
    // Type 0 accepts a command text after the address, which type 1 refuses with 102. An address
    // alone is refused with 101 and keeps the earlier message.
    EXPECT_EQ(qel_set_spa_message(c.get(), "10.0.0.1,tcp/33"), 0); // a command text
    EXPECT_EQ(qel_set_spa_message(c.get(), "10.0.0.1"), 101);
    EXPECT_STREQ(c->message, "10.0.0.1,tcp/33");
    ASSERT_EQ(qel_set_spa_message_type(c.get(), 1), 0);
    EXPECT_EQ(qel_set_spa_message(c.get(), "10.0.0.1,ls -l"), 102);
    EXPECT_EQ(qel_set_spa_message(c.get(), nullptr), 80);
    EXPECT_EQ(qel_set_spa_message(c.get(), ""), 80);
}

TEST(Context, TextLengthLimits)
{
    ctx_ptr c = new_ctx();
    // 8 + 33 * 7 + 2 * 8 = 255 characters, well-formed.
    std::string msg = "10.0.0.1";
    for (int i = 0; i < 33; ++i)
        msg += ",tcp/22";
    msg += ",tcp/222,tcp/222";
    ASSERT_EQ(msg.size(), 255u);
    EXPECT_EQ(qel_set_spa_message(c.get(), msg.c_str()), 0);
    // At 256 characters the message is refused by length (94) before any syntax check, as the
    // all-comma string shows.
    EXPECT_EQ(qel_set_spa_message(c.get(), (msg + "2").c_str()), 94);
    EXPECT_EQ(qel_set_spa_message(c.get(), std::string(256, ',').c_str()), 94);
    EXPECT_EQ(qel_set_spa_nat_access(c.get(), std::string(128, 'h').c_str()), 94);
    // The NAT-access limit is 127. 128 characters are refused by length, while 127 'h' characters
    // pass the length check and then fail the format check with 103.
    EXPECT_EQ(qel_set_spa_nat_access(c.get(), std::string(127, 'h').c_str()), 103);
    EXPECT_EQ(qel_set_spa_nat_access(c.get(), ""), 85);
    EXPECT_EQ(qel_set_spa_nat_access(c.get(), nullptr), 85);
    EXPECT_EQ(qel_set_spa_server_auth(c.get(), std::string(63, 's').c_str()), 0);
    EXPECT_EQ(qel_set_spa_server_auth(c.get(), std::string(64, 's').c_str()), 94);
    EXPECT_EQ(qel_set_spa_server_auth(c.get(), ""), 87);
    EXPECT_EQ(qel_set_spa_server_auth(c.get(), nullptr), 87);
    EXPECT_EQ(std::string(c->server_auth), std::string(63, 's'));
}

TEST(Context, ClientTimeoutRemapsTheType)
{
    struct {
        short type;
        int timeout;
        short after;
    } cases[] = {{0, 30, 0}, {1, 30, 3}, {2, 30, 4}, {3, 30, 3}, {4, 30, 4}, {5, 30, 6}, {6, 30, 6},
                 {0, 0, 0},  {1, 0, 1},  {2, 0, 2},  {3, 0, 1},  {4, 0, 2},  {5, 0, 5},  {6, 0, 5}};
    for (auto &k : cases) {
        ctx_ptr c = new_ctx();
        ASSERT_EQ(qel_set_spa_message_type(c.get(), k.type), 0);
        // state is reset to INITIALIZED, so any change bits seen after the call come from the
        // timeout setter alone.
        c->state = QEL_STATE_INITIALIZED;
        EXPECT_EQ(qel_set_spa_client_timeout(c.get(), k.timeout), 0);
        EXPECT_EQ(c->message_type, k.after) << k.type << "/" << k.timeout;
        EXPECT_EQ((c->state & QEL_STATE_MSG_TYPE_CHANGED) != 0, k.type != k.after);
        EXPECT_NE(c->state & QEL_STATE_DATA_CHANGED, 0u);
    }
    ctx_ptr c = new_ctx();
    // A negative timeout is refused with 5 and leaves the timeout at its default of 0.
    EXPECT_EQ(qel_set_spa_client_timeout(c.get(), -1), 5);
    EXPECT_EQ(c->client_timeout, 0u);
}

TEST(Context, NatAccessMovesTheType)
{
    struct {
        short type;
        int timeout;
        short after;
    } cases[] = {{1, 0, 2}, {1, 30, 4}, {6, 0, 6}, {6, 30, 6}, {5, 0, 5}, {5, 30, 4}, {0, 0, 2}};
    for (auto &k : cases) {
        ctx_ptr c = new_ctx();
        ASSERT_EQ(qel_set_spa_message_type(c.get(), k.type), 0);
        c->client_timeout = static_cast<std::uint32_t>(k.timeout);
        c->state = QEL_STATE_INITIALIZED;
        EXPECT_EQ(qel_set_spa_nat_access(c.get(), "192.168.1.5,22"), 0);
        EXPECT_EQ(c->message_type, k.after) << k.type << "/" << k.timeout;
        EXPECT_EQ(c->state & QEL_STATE_MSG_TYPE_CHANGED, 0u);
    }
}

TEST(Context, TypeSettersRanges)
{
    ctx_ptr c = new_ctx();
    struct setter {
        const char *name;
        std::function<int(int)> set;
        int lo, hi, status;
    };
    qel_ctx_t p = c.get();
    setter setters[] = {
        {"msg", [p](int v) { return qel_set_spa_message_type(p, static_cast<short>(v)); }, 0, 6,
         79},
        {"digest", [p](int v) { return qel_set_spa_digest_type(p, static_cast<short>(v)); }, 1, 7,
         45},
        {"raw digest", [p](int v) { return qel_set_raw_spa_digest_type(p, static_cast<short>(v)); },
         1, 7, 45},
        {"hmac", [p](int v) { return qel_set_spa_hmac_type(p, static_cast<short>(v)); }, 0, 7, 76},
        {"enc type", [p](int v) { return qel_set_spa_encryption_type(p, static_cast<short>(v)); },
         0, 2, 63},
        {"enc mode", [p](int v) { return qel_set_spa_encryption_mode(p, v); }, 0, 8, 64}};
    for (auto &s : setters) {
        // Each setter is tried from two below its lowest valid value to two above its highest, for
        // example message type -2..8. The test expects 0 inside the range and that setter's own
        // status outside it.
        for (int v = -2; v <= s.hi + 2; ++v)
            EXPECT_EQ(s.set(v), v >= s.lo && v <= s.hi ? 0 : s.status) << s.name << " " << v;
    }
}

TEST(Context, TypeSetterKeepsValueOnRefusal)
{
    ctx_ptr c = new_ctx();
    ASSERT_EQ(qel_set_spa_digest_type(c.get(), 5), 0);
    EXPECT_EQ(qel_set_spa_digest_type(c.get(), -1), 45);
    EXPECT_EQ(c->digest_type, 5);
    // state is cleared to INITIALIZED, so the checks see only the change bits that the two setters
    // below set.
    c->state = QEL_STATE_INITIALIZED;
    ASSERT_EQ(qel_set_spa_encryption_mode(c.get(), 4), 0); // PCBC is accepted here
    EXPECT_NE(c->state & QEL_STATE_ENC_MODE_CHANGED, 0u);
    ASSERT_EQ(qel_set_spa_hmac_type(c.get(), 3), 0);
    EXPECT_NE(c->state & QEL_STATE_HMAC_TYPE_CHANGED, 0u);
}

TEST(Context, NullAndUninitialisedContexts)
{
    // A calloc'd context has no init marker, so every call refuses it with 1 exactly as it refuses
    // null, and qel_destroy returns 0 for both.
    qel_context *blank = static_cast<qel_context *>(std::calloc(1, sizeof(qel_context)));
    for (qel_ctx_t c : {static_cast<qel_ctx_t>(nullptr), blank}) {
        const char *s = nullptr;
        short sv = 0;
        int iv = 0;
        std::int64_t ts = 0;
        std::uint32_t u = 0;
        EXPECT_EQ(qel_set_rand_value(c, nullptr), 1);
        EXPECT_EQ(qel_set_username(c, "a"), 1);
        EXPECT_EQ(qel_set_timestamp(c, 0), 1);
        EXPECT_EQ(qel_set_spa_message(c, "10.0.0.1,tcp/22"), 1);
        EXPECT_EQ(qel_set_spa_nat_access(c, "1.2.3.4,22"), 1);
        EXPECT_EQ(qel_set_spa_server_auth(c, "x"), 1);
        EXPECT_EQ(qel_set_spa_client_timeout(c, 1), 1);
        EXPECT_EQ(qel_set_spa_message_type(c, 1), 1);
        EXPECT_EQ(qel_set_spa_digest_type(c, 1), 1);
        EXPECT_EQ(qel_set_raw_spa_digest_type(c, 1), 1);
        EXPECT_EQ(qel_set_spa_hmac_type(c, 1), 1);
        EXPECT_EQ(qel_set_spa_encryption_type(c, 1), 1);
        EXPECT_EQ(qel_set_spa_encryption_mode(c, 1), 1);
        EXPECT_EQ(qel_set_spa_data(c, std::string(40, 'A').c_str()), 1);
        EXPECT_EQ(qel_get_rand_value(c, &s), 1);
        EXPECT_EQ(qel_get_timestamp(c, &ts), 1);
        EXPECT_EQ(qel_get_spa_client_timeout(c, &u), 1);
        EXPECT_EQ(qel_get_spa_message_type(c, &sv), 1);
        EXPECT_EQ(qel_get_spa_encryption_mode(c, &iv), 1);
        EXPECT_EQ(qel_get_spa_data(c, &s), 1);
        EXPECT_EQ(qel_encode_spa_data(c), 1);
        EXPECT_EQ(qel_decode_spa_data(c), 1);
        EXPECT_EQ(qel_set_spa_digest(c), 1);
        EXPECT_EQ(qel_set_raw_spa_digest(c), 1);
        EXPECT_EQ(qel_encrypt_spa_data(c, "k", 1), 1);
        EXPECT_EQ(qel_decrypt_spa_data(c, "k", 1), 1);
        EXPECT_EQ(add_salted_str(c), 1);
        EXPECT_EQ(add_gpg_prefix(c), 1);
        EXPECT_EQ(qel_spa_data_final(c, "k", 1, "h", 1), 1);
        EXPECT_EQ(qel_set_spa_hmac(c, "h", 1), 1);
        EXPECT_EQ(qel_verify_hmac(c, "h", 1), 1);
        EXPECT_EQ(qel_destroy(c), 0);
    }
    std::free(blank);
}

TEST(Context, GettersRefuseNullOutPointer)
{
    ctx_ptr c = new_ctx();
    qel_ctx_t p = c.get();
    // Every getter returns 4 for a null output pointer on a valid context; the getters are grouped
    // by the type of their output.
    for (auto g :
         {qel_get_rand_value, qel_get_username, qel_get_spa_message, qel_get_spa_nat_access,
          qel_get_spa_server_auth, qel_get_version, qel_get_spa_digest, qel_get_raw_spa_digest,
          qel_get_encoded_data, qel_get_spa_hmac, qel_get_spa_data})
        EXPECT_EQ(g(p, nullptr), 4);
    for (auto g : {qel_get_spa_message_type, qel_get_spa_digest_type, qel_get_raw_spa_digest_type,
                   qel_get_spa_encryption_type, qel_get_spa_hmac_type})
        EXPECT_EQ(g(p, nullptr), 4);
    EXPECT_EQ(qel_get_timestamp(p, nullptr), 4);
    EXPECT_EQ(qel_get_spa_client_timeout(p, nullptr), 4);
    EXPECT_EQ(qel_get_spa_encryption_mode(p, nullptr), 4);
}

TEST(Context, GpgOperationsAreUnsupported)
{
    ctx_ptr c = new_ctx();
    // Every GPG call returns 111 for both a live and a null context, and even with a null output
    // pointer.
    for (qel_ctx_t p : {c.get(), static_cast<qel_ctx_t>(nullptr)}) {
        char *s = nullptr;
        unsigned char b = 0;
        int i = 0;
        EXPECT_EQ(qel_set_gpg_exe(p, "/usr/bin/gpg"), 111);
        EXPECT_EQ(qel_set_gpg_home_dir(p, "/tmp"), 111);
        EXPECT_EQ(qel_set_gpg_recipient(p, "r"), 111);
        EXPECT_EQ(qel_set_gpg_signer(p, "s"), 111);
        EXPECT_EQ(qel_set_gpg_signature_verify(p, 1), 111);
        EXPECT_EQ(qel_set_gpg_ignore_verify_error(p, 1), 111);
        EXPECT_EQ(qel_get_gpg_exe(p, &s), 111);
        EXPECT_EQ(qel_get_gpg_home_dir(p, &s), 111);
        EXPECT_EQ(qel_get_gpg_recipient(p, &s), 111);
        EXPECT_EQ(qel_get_gpg_signer(p, &s), 111);
        EXPECT_EQ(qel_get_gpg_signature_verify(p, &b), 111);
        EXPECT_EQ(qel_get_gpg_ignore_verify_error(p, &b), 111);
        EXPECT_EQ(qel_get_gpg_signature_fpr(p, &s), 111);
        EXPECT_EQ(qel_get_gpg_signature_id(p, &s), 111);
        EXPECT_EQ(qel_get_gpg_signature_status(p, &i), 111);
        EXPECT_EQ(qel_get_gpg_signature_summary(p, &i), 111);
        EXPECT_EQ(qel_gpg_signature_fpr_match(p, "f", &b), 111);
        EXPECT_EQ(qel_gpg_signature_id_match(p, "i", &b), 111);
        EXPECT_EQ(qel_get_gpg_exe(p, nullptr), 111);
    }
}

TEST(Context, SetSpaData)
{
    ctx_ptr c = new_ctx();
    // Accepted lengths are 36..1499. Null, 35 and 1500 characters are refused with 72, and an
    // accepted length is stored as given.
    EXPECT_EQ(qel_set_spa_data(c.get(), nullptr), 72);
    EXPECT_EQ(qel_set_spa_data(c.get(), std::string(35, 'A').c_str()), 72);
    EXPECT_EQ(qel_set_spa_data(c.get(), std::string(1500, 'A').c_str()), 72);
    EXPECT_EQ(qel_set_spa_data(c.get(), std::string(36, 'A').c_str()), 0);
    EXPECT_EQ(c->spa_data_len, 36);
    EXPECT_EQ(qel_set_spa_data(c.get(), std::string(1499, 'B').c_str()), 0);
    EXPECT_EQ(c->spa_data_len, 1499);
}

TEST(Helpers, LengthBoundsAndEncryptionType)
{
    struct {
        int len;
        int valid;
        int type;
    } cases[] = {{0, 0, 0},   {35, 0, 0},   {36, 1, 1},   {399, 1, 1},
                 {400, 1, 2}, {1499, 1, 2}, {1500, 0, 0}, {5000, 0, 0}};
    for (auto &k : cases) {
        EXPECT_EQ(is_valid_encoded_msg_len(k.len), k.valid) << k.len;
        EXPECT_EQ(is_valid_pt_msg_len(k.len), k.valid) << k.len;
        EXPECT_EQ(qel_encryption_type(std::string(static_cast<std::size_t>(k.len), 'A').c_str()),
                  k.type)
            << k.len;
    }
    EXPECT_EQ(is_valid_encoded_msg_len(-1), 0);
    EXPECT_EQ(qel_encryption_type(nullptr), -1);
}

TEST(Helpers, ZeroFree)
{
    // Null and a length of 0 both give 0, and 1500 bytes are accepted, while 1501 and -1 give 112.
    EXPECT_EQ(zero_free(nullptr, 10), 0);
    EXPECT_EQ(zero_free(static_cast<char *>(std::malloc(8)), 0), 0);
    char *b = static_cast<char *>(std::malloc(1500));
    std::memset(b, 'x', 1500);
    EXPECT_EQ(zero_free(b, 1500), 0);
    EXPECT_EQ(zero_free(static_cast<char *>(std::malloc(1501)), 1501), 112);
    EXPECT_EQ(zero_free(static_cast<char *>(std::malloc(4)), -1), 112);
}

TEST(Helpers, Strndup)
{
    struct {
        const char *s;
        std::size_t n;
        const char *want;
    } cases[] = {{"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"", 4, ""}, {"abc", 0, ""}};
    for (auto &k : cases) {
        char *d = qel::strndup(k.s, k.n);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d, k.want);
        // Every byte from the end of the copied text up to index n must be zero; for "ab" with n
        // 5, that is indices 2..5.
        for (std::size_t i = std::strlen(k.want); i <= k.n; ++i)
            EXPECT_EQ(d[i], '\0');
        std::free(d);
    }
    EXPECT_EQ(qel::strndup(nullptr, 3), nullptr);
}

TEST(KeyGen, DefaultsAndLengths)
{
    struct {
        int key_len, hmac_len, type, status;
        std::size_t key_chars, hmac_chars;
    } cases[] = {{0, 0, 3, 0, 44, 88},    {0, 0, 1, 0, 44, 24},     {0, 0, 2, 0, 44, 28},
                 {0, 0, 4, 0, 44, 172},   {0, 0, 5, 0, 44, 172},    {16, 32, 6, 0, 24, 44},
                 {1, 1, 0, 0, 4, 4},      {32, 128, 7, 0, 44, 172}, {33, 0, 3, 68, 0, 0},
                 {33, 999, 99, 68, 0, 0}, {-1, 0, 3, 68, 0, 0},     {0, 129, 3, 69, 0, 0},
                 {0, -1, 3, 69, 0, 0},    {16, 0, 6, 69, 0, 0},     {16, 0, 7, 69, 0, 0},
                 {16, 0, 0, 69, 0, 0},    {16, 0, 9, 69, 0, 0}};
    for (auto &k : cases) {
        char key[QEL_KEY_B64_BUF_SIZE] = {};
        char hkey[QEL_HMAC_KEY_B64_BUF_SIZE] = {};
        ASSERT_EQ(qel_key_gen(key, k.key_len, hkey, k.hmac_len, k.type), k.status)
            << k.key_len << "/" << k.hmac_len << "/" << k.type;
        if (k.status != 0)
            continue;
        EXPECT_EQ(std::strlen(key), k.key_chars);
        EXPECT_EQ(std::strlen(hkey), k.hmac_chars);
        unsigned char raw[200];
        // The key length is checked by decoding the key; a requested length of 0 means 32 bytes.
        const int want_key = k.key_len ? k.key_len : 32;
        EXPECT_EQ(b64_decode(key, raw), want_key);
    }
}

TEST(KeyGen, KeepsPaddingAndDiffers)
{
    char k1[QEL_KEY_B64_BUF_SIZE], k2[QEL_KEY_B64_BUF_SIZE];
    char h1[QEL_HMAC_KEY_B64_BUF_SIZE], h2[QEL_HMAC_KEY_B64_BUF_SIZE];
    ASSERT_EQ(qel_key_gen(k1, 0, h1, 0, 3), 0);
    ASSERT_EQ(qel_key_gen(k2, 0, h2, 0, 3), 0);
    // Base64 padding is kept: 32 bytes encode to 44 characters with a '=' at index 43, and 64
    // bytes to 88 characters with a '=' at index 87.
    EXPECT_EQ(k1[43], '=');
    EXPECT_EQ(h1[87], '=');
    EXPECT_STRNE(k1, k2);
    EXPECT_STRNE(h1, h2);
}

} // namespace
