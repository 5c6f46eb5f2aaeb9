// The context dump of a finalised message.
#include <cstring>
#include <string>

#include "log_msg.h"
#include "qel.h"
#include "test_support.h"

namespace {

// CtxHolder owns the context and calls qel_destroy on it when it leaves scope, so each loop pass,
// and each early return after a failed ASSERT, releases its context.
struct CtxHolder {
    qel_ctx_t ctx = nullptr;
    ~CtxHolder() { qel_destroy(ctx); }
};

// Fixed inputs make the field lines predictable. The HMAC key "hmac key" is exactly 8 bytes and is
// passed only with with_hmac; otherwise a null key of length 0 is passed. ASSERT failures here
// return only from this helper, so callers must check HasFatalFailure.
void make_final(CtxHolder &h, bool with_hmac)
{
    ASSERT_EQ(qel_new(&h.ctx), 0);
    ASSERT_EQ(qel_set_rand_value(h.ctx, "1234567890123456"), 0);
    ASSERT_EQ(qel_set_username(h.ctx, "bob"), 0);
    ASSERT_EQ(qel_set_timestamp(h.ctx, 0), 0);
    ASSERT_EQ(qel_set_spa_message(h.ctx, "10.0.0.1,tcp/22"), 0);
    if (with_hmac) {
        ASSERT_EQ(qel_set_spa_hmac_type(h.ctx, QEL_HMAC_SHA512), 0);
    }
    const char key[] = "0123456789abcdef";
    const char hkey[] = "hmac key";
    ASSERT_EQ(qel_spa_data_final(h.ctx, key, 16, with_hmac ? hkey : nullptr, with_hmac ? 8 : 0), 0);
}

// Builds one dump line, printing "<NULL>" for a null value, the same way the expected text shows
// unset string fields.
std::string field(const char *label, const char *value)
{
    return std::string(label) + (value ? value : "<NULL>") + "\n";
}

TEST(ContextDump, FinalisedContextLineByLine)
{
    for (bool with_hmac : {false, true}) {
        CtxHolder h;
        make_final(h, with_hmac);
        // A fatal failure inside make_final does not stop this test by itself, so it is checked
        // here before the context is used.
        if (HasFatalFailure())
            return;
        char buf[4096];
        ASSERT_EQ(dump_ctx_to_buffer(h.ctx, buf, sizeof(buf)), 0);

        // The derived fields are read back from the context rather than spelled out, so the
        // comparison checks the dump's layout and labels, not their computed values.
        const char *enc = nullptr, *hmac = nullptr, *digest = nullptr, *data = nullptr;
        std::int64_t ts = 0;
        qel_get_encoded_data(h.ctx, &enc);
        qel_get_spa_hmac(h.ctx, &hmac);
        qel_get_spa_digest(h.ctx, &digest);
        qel_get_spa_data(h.ctx, &data);
        qel_get_timestamp(h.ctx, &ts);
        std::string expect = "SPA Field Values:\n=================\n"
                             "   Random Value: 1234567890123456\n"
                             "       Username: bob\n"
                             "      Timestamp: " +
                             std::to_string(static_cast<std::uint32_t>(ts)) +
                             "\n"
                             "    QEL Version: 3.0.0\n"
                             "   Message Type: 1 (Access msg)\n"
                             " Message String: 10.0.0.1,tcp/22\n"
                             "     Nat Access: <NULL>\n"
                             "    Server Auth: <NULL>\n"
                             " Client Timeout: 0\n"
                             "    Digest Type: 3 (SHA256)\n" +
                             std::string(with_hmac ? "      HMAC Type: 5 (SHA512)\n"
                                                   : "      HMAC Type: 0 (None)\n") +
                             "Encryption Type: 1 (Rijndael)\n"
                             "Encryption Mode: 2 (CBC)\n" +
                             field("   Encoded Data: ", enc) + field("SPA Data Digest: ", digest) +
                             field("           HMAC: ", hmac) + field(" Final SPA Data: ", data);
        EXPECT_EQ(std::string(buf), expect);

        // A small buffer holds the head of the same block.
        char small[64];
        ASSERT_EQ(dump_ctx_to_buffer(h.ctx, small, sizeof(small)), 0);
        // A 64-byte buffer holds 63 characters plus the terminator, so the dump is cut to the
        // first 63 characters of the full block, and the call still returns 0.
        EXPECT_EQ(std::string(small), expect.substr(0, 63));
    }
}

TEST(ContextDump, UnfinalisedContextCannotBeDumped)
{
    CtxHolder h;
    ASSERT_EQ(qel_new(&h.ctx), 0);
    char buf[256];
    // Filling the buffer with 'x' first means a failed dump that left the buffer unterminated
    // would show up in the check on buf[0].
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_NE(dump_ctx_to_buffer(h.ctx, buf, sizeof(buf)), 0);
    EXPECT_EQ(buf[0], '\0');
}

} // namespace
