// Logger routing and the name tables of the numeric settings.
#include <cstring>
#include <string>

#include "log_msg.h"
#include "test_support.h"

namespace {

// One row of the routing table: the verbosity set before the call, the level passed to log_msg,
// and which of standard output and standard error must receive the text.
struct LogCase {
    int verbosity;
    int level;
    bool to_out;
    bool to_err;
};

// The rows bear out two rules: a message appears only when its level is at most the verbosity, and
// levels 0 and 1 go to standard error while 2 and up go to standard output. For example, in row
// {2, 3, false, false} level 3 is above verbosity 2, so neither stream gets anything.
TEST(Logger, LevelsGoToTheirStreamOnlyUpToTheVerbosity)
{
    const LogCase cases[] = {
        {2, 0, false, true}, {2, 1, false, true}, {2, 2, true, false},  {2, 3, false, false},
        {3, 3, true, false}, {6, 4, true, false}, {0, 1, false, false}, {0, 0, false, true},
    };
    for (const auto &c : cases) {
        log_set_verbosity(c.verbosity);
        FdCapture out(1);
        FdCapture err(2);
        log_msg(c.level, "msg %d", c.level);
        std::string e = err.stop();
        std::string o = out.stop();
        // The format has no newline, yet the expected text ends in one, because log_msg appends
        // it.
        std::string expect = "msg " + std::to_string(c.level) + "\n";
        EXPECT_EQ(o, c.to_out ? expect : "") << c.verbosity << "/" << c.level;
        EXPECT_EQ(e, c.to_err ? expect : "") << c.verbosity << "/" << c.level;
    }
}

// log_new puts the verbosity back to 2 whatever was set before. The newline is appended even when
// the format already ends in one, so "line\n" comes out as "line\n\n".
TEST(Logger, NewResetsVerbosityAndNewlineIsAlwaysAdded)
{
    log_set_verbosity(6);
    log_new();
    EXPECT_EQ(log_get_verbosity(), 2);
    FdCapture out(1);
    log_msg(2, "line\n");
    EXPECT_EQ(out.stop(), "line\n\n");
}

// When the text fits, the count of characters written comes back. When it is cut, the buffer size
// comes back, and the buffer keeps size minus one characters plus the terminator: "abcdefghij" in
// 8 bytes gives "abcdefg" and 8. A size of 0 gives 0.
TEST(AppendMsgToBuf, CountsWrittenOrSizeWhenCut)
{
    char buf[8];
    EXPECT_EQ(append_msg_to_buf(buf, sizeof(buf), "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(append_msg_to_buf(buf, sizeof(buf), "%s", "abcdefghij"), 8);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(append_msg_to_buf(buf, 0, "%s", "abc"), 0);
}

// Values 1 to 7 have names, while 0, 8 and -1 write "Unknown" and return -1. The plain and HMAC
// functions must agree on every row, both in writing and in reading.
TEST(NameTables, DigestNames)
{
    struct {
        int val;
        const char *written;
        int rv;
    } cases[] = {
        {1, "MD5", 0},      {2, "SHA1", 0},      {3, "SHA256", 0},   {4, "SHA384", 0},
        {5, "SHA512", 0},   {6, "SHA3_256", 0},  {7, "SHA3_512", 0}, {0, "Unknown", -1},
        {8, "Unknown", -1}, {-1, "Unknown", -1},
    };
    for (const auto &c : cases) {
        // Preset to "garbage" so the rows show that an unknown value overwrites the buffer with
        // "Unknown" rather than leaving it alone.
        char out[24] = "garbage";
        EXPECT_EQ(digest_inttostr(c.val, out, sizeof(out)), c.rv) << c.val;
        EXPECT_STREQ(out, c.written);
        char hout[24];
        EXPECT_EQ(hmac_digest_inttostr(c.val, hout, sizeof(hout)), c.rv);
        EXPECT_STREQ(hout, c.written);
    }
    // Reading ignores case ("Sha256" reads as 3) but takes no other spelling: a hyphen, a trailing
    // blank or an empty name gives -1.
    struct {
        const char *name;
        int val;
    } reads[] = {
        {"md5", 1},      {"SHA1", 2},     {"Sha256", 3},    {"sha384", 4},   {"SHA512", 5},
        {"sha3_256", 6}, {"SHA3_512", 7}, {"sha3-256", -1}, {"sha256 ", -1}, {"", -1},
    };
    for (const auto &r : reads) {
        EXPECT_EQ(digest_strtoint(r.name), r.val) << r.name;
        EXPECT_EQ(hmac_digest_strtoint(r.name), r.val) << r.name;
    }
}

// Value 4 has no name in this table: "pcbc" reads as -1 in any case, and writing 4 fails just as 0
// and 9 do.
TEST(NameTables, EncryptionModes)
{
    struct {
        const char *name;
        int val;
    } reads[] = {
        {"CbC", 2}, {"ecb", 1},        {"CFB", 3},    {"pcbc", -1}, {"PCBC", -1}, {"ofb", 5},
        {"CTR", 6}, {"asymmetric", 7}, {"LEGACY", 8}, {"cbc ", -1}, {"foo", -1},
    };
    for (const auto &r : reads)
        EXPECT_EQ(enc_mode_strtoint(r.name), r.val) << r.name;
    struct {
        int val;
        const char *name;
        int rv;
    } writes[] = {
        {1, "ECB", 0}, {2, "CBC", 0},        {3, "CFB", 0},    {4, "", -1}, {5, "OFB", 0},
        {6, "CTR", 0}, {7, "Asymmetric", 0}, {8, "legacy", 0}, {0, "", -1}, {9, "", -1},
    };
    for (const auto &w : writes) {
        char out[16] = "garbage";
        EXPECT_EQ(enc_mode_inttostr(w.val, out, sizeof(out)), w.rv) << w.val;
        EXPECT_STREQ(out, w.name);
    }
}

TEST(NameTables, Protocols)
{
    struct {
        const char *name;
        int val;
    } reads[] = {
        {"udp", 0},  {"UDPRAW", 1}, {"tcp", 2},    {"tcpraw", 3},
        {"ICMP", 4}, {"HTTP", 5},   {"https", -1},
    };
    for (const auto &r : reads)
        EXPECT_EQ(proto_strtoint(r.name), r.val) << r.name;
    // Round trip: the name that each value from 0 to 5 writes must read back to that same value.
    for (int v = 0; v <= 5; ++v) {
        char out[16];
        ASSERT_EQ(proto_inttostr(v, out, sizeof(out)), 0);
        EXPECT_EQ(proto_strtoint(out), v);
    }
    char out[16] = "garbage";
    EXPECT_EQ(proto_inttostr(7, out, sizeof(out)), -1);
    EXPECT_STREQ(out, "");
}

TEST(NameTables, MessageAndEncryptionTypeNames)
{
    const char *msg[] = {"Command msg",
                         "Access msg",
                         "NAT access msg",
                         "Client timeout access msg",
                         "Client timeout NAT access msg",
                         "Local NAT access msg",
                         "Client timeout local NAT access msg"};
    // Indexes 0 to 6 follow the order of msg. Index 7 falls back to a fixed text, as does
    // encryption type 0.
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(msg_type_inttostr(i), msg[i]);
    EXPECT_STREQ(msg_type_inttostr(7), "Unknown message type");
    EXPECT_STREQ(enc_type_inttostr(1), "Rijndael");
    EXPECT_STREQ(enc_type_inttostr(2), "GPG");
    EXPECT_STREQ(enc_type_inttostr(0), "Unknown encryption type");
}

TEST(ContextDump, MissingContextGivesStatusAndEmptyBuffer)
{
    char buf[64];
    // The buffer is filled with 'x' first so the loop proves that a null context zeroes every
    // byte, not only the first, besides returning 1.
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(dump_ctx_to_buffer(nullptr, buf, sizeof(buf)), 1);
    for (char c : buf)
        ASSERT_EQ(c, '\0');
}

} // namespace
