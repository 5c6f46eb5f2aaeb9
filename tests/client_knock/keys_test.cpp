// Where the keys come from and in which order, the key-file syntax, the
// length rules, identical keys, and the random port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys.h"
#include "knock_fixture.h"
#include "sized_files.h"
#ifndef _WIN32
#include "file_kinds.h"
#include "skipped_row.h"
#endif

using namespace knock_test;

namespace {

// Encodes raw as padded Base64, three input bytes to four characters, so the tests can write
// KEY_BASE64 values from plain text. For example, "ab" is two leftover bytes: v = 0x616200, whose
// top three 6-bit groups give "YWI", and one '=' pads it.
std::string b64(const std::string &raw)
{
    static const char *tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Whole 3-byte groups only: the test `i + 2 < size` leaves one or two trailing bytes to the
    // branches below, and an empty input leaves none and gives "".
    for (; i + 2 < raw.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(raw[i]) << 16) |
                     (static_cast<unsigned char>(raw[i + 1]) << 8) |
                     static_cast<unsigned char>(raw[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += tbl[(v >> s) & 63];
    }
    // One trailing byte fills only two characters; the other two places become "==".
    if (raw.size() - i == 1) {
        unsigned v = static_cast<unsigned char>(raw[i]) << 16;
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += "==";
    } else if (raw.size() - i == 2) {
        unsigned v = (static_cast<unsigned char>(raw[i]) << 16) |
                     (static_cast<unsigned char>(raw[i + 1]) << 8);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Each test gets a fresh home directory and a UDP listener. Every knock aims at that listener, so
// a sent packet can be caught and decoded.
class Keys : public ::testing::Test {
protected:
    temp_home home;
    udp_listener udp;

    // The stanza lines every knock needs; the port is the listener's, so the packet lands where
    // sent() can read it.
    rc_vars base() const
    {
        return {{"SPA_SERVER", "127.0.0.1"},
                {"SPA_SERVER_PORT", std::to_string(udp.port())},
                {"ALLOW_IP", "10.1.2.3"},
                {"ACCESS", "tcp/22"}};
    }
    // Rewrites the rc file on each call, so the loops below can run many cases in one home.
    // --no-save-args keeps each run from saving its arguments line.
    knock_result knock(const rc_vars &extra, const std::vector<std::string> &args = {})
    {
        rc_vars v = base();
        v.insert(v.end(), extra.begin(), extra.end());
        home.write_rc(rc_stanza("web1", v));
        std::vector<std::string> a{"dozeri", "-n", "web1", "--no-save-args"};
        a.insert(a.end(), args.begin(), args.end());
        return run_knock(a);
    }
    // Gives the first datagram that arrived, or "" when none did. An empty packet then fails
    // decode_spa instead of indexing an empty vector.
    std::string sent()
    {
        auto got = udp.wait_for(1, 1000);
        return got.empty() ? std::string() : got[0];
    }
};

TEST_F(Keys, EachSourceInItsOrder)
{
    const std::string file = home.path("keys.txt");
    write_file(file, "127.0.0.1: file-key\n");
    const std::string hfile = home.path("hmac.txt");
    write_file(hfile, "127.0.0.1: file-hmac\n");
    // Each row lists the key sources from most to least preferred: text beats Base64, which beats
    // a file. Dropping the winner lets the next one show, as the expected keys in each row show.
    struct tcase {
        rc_vars vars;
        std::string key, hmac;
    } cases[] = {
        {{{"KEY", "text-key"},
          {"KEY_BASE64", b64("b64-key")},
          {"KEY_FILE", file},
          {"HMAC_KEY", "text-hmac"},
          {"HMAC_KEY_BASE64", b64("b64-hmac")},
          {"HMAC_KEY_FILE", hfile}},
         "text-key",
         "text-hmac"},
        {{{"KEY_BASE64", b64("b64-key")},
          {"KEY_FILE", file},
          {"HMAC_KEY_BASE64", b64("b64-hmac")},
          {"HMAC_KEY_FILE", hfile}},
         "b64-key",
         "b64-hmac"},
        {{{"KEY_FILE", file}, {"HMAC_KEY_FILE", hfile}, {"USE_HMAC", "Y"}},
         "file-key",
         "file-hmac"},
        // a Base64 key may hold any byte, NUL included
        {{{"KEY_BASE64", b64(std::string("a\0b\xff", 4))}, {"HMAC_KEY", "h"}},
         std::string("a\0b\xff", 4),
         "h"},
    };
    // A failed ASSERT inside the loop ends the whole test at that row.
    for (const auto &c : cases) {
        auto r = knock(c.vars);
        ASSERT_EQ(r.status, 0) << c.key << "\n" << r.all();
        // The packet must decode with exactly the expected pair, so a key taken from a lower
        // source fails here.
        auto d = decode_spa(sent(), c.key, c.hmac, QEL_HMAC_SHA256);
        EXPECT_EQ(d.status, 0) << c.key;
    }
}

TEST_F(Keys, KeyFileLines)
{
    const std::string file = home.path("keys.txt");
    // Key file text, and the key the knock should use for 127.0.0.1.
    struct tcase {
        std::string content;
        std::string key; // empty: no key found
    } cases[] = {
        {"127.0.0.1:k1\n", "k1"},
        {"other.example:k0\n127.0.0.1:mine\nthird.example:k3\n", "mine"},
        {"127.0.0.1:first\n127.0.0.1:second\n", "second"},
        {"127.0.0.1:first\n127.0.0.1:second\n127.0.0.1:\n", ""},
        {"  \t= 127.0.0.1: \t= inner blank kept \n", "inner blank kept "},
        {"# 127.0.0.1:commented\n;127.0.0.1:semi\n\n127.0.0.1:real", "real"},
        {"127.0.0.10:longer-name\n", ""},
        {"other.example:k0\n", ""},
        {"127.0.0.1 :blank-before-colon\n", ""},
        {std::string("127.0.0.1:") + std::string(128, 'x') + "\n", std::string(128, 'x')},
        // A CR LF ending loses its CR on every build; other blanks stay.
        {"127.0.0.1:crlf-key-16-chars\r\n", "crlf-key-16-chars"},
        {"# note\r\n127.0.0.1: blank kept \r\nother.example:x\r\n", "blank kept "},
        {"127.0.0.1:two-crs\r\r\n", "two-crs\r"},
        {"127.0.0.1:cr-at-the-end\r", "cr-at-the-end\r"},
        {"127.0.0.1:\r\n", ""},
        // A DOS editor's end-of-file mark, 0x1A as the last byte, is no part
        // of a key; a 0x1A anywhere else is.
        {"127.0.0.1:marked-key\x1a", "marked-key"},
        {"127.0.0.1:marked-key\r\n\x1a", "marked-key"},
        {"127.0.0.1:in\x1akey\n", "in\x1akey"},
        {"127.0.0.1:two-marks\x1a\x1a", "two-marks\x1a"},
        {"127.0.0.1:\x1a", ""},
    };
    // The same file name is rewritten for every row, and the HMAC key is fixed, so only the key
    // file decides the outcome.
    for (const auto &c : cases) {
        write_file(file, c.content);
        auto r = knock({{"KEY_FILE", file}, {"HMAC_KEY", "hmac-key"}});
        // No key found ends the knock with a named error. It must not fall back to asking for a
        // password, and it must not send.
        if (c.key.empty()) {
            EXPECT_EQ(r.status, 1) << c.content;
            EXPECT_NE(r.err.find("Could not get key for IP: 127.0.0.1 from: " + file),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.all().find("getpasswd"), std::string::npos)
                << "no prompt after a failed key file";
            EXPECT_TRUE(udp.wait_for(1, 50).empty());
        } else if (c.key.size() <= 32) {
            ASSERT_EQ(r.status, 0) << c.content << "\n" << r.all();
            EXPECT_EQ(decode_spa(sent(), c.key, "hmac-key", QEL_HMAC_SHA256).status, 0)
                << c.content;
        } else {
            // Longer than the cipher takes: the key file accepts it, the
            // library refuses it later.
            EXPECT_EQ(r.err.find("[*] Invalid key length"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("dozeri: qel_spa_data_final: Error"), std::string::npos);
        }
    }
}

TEST_F(Keys, KeyFileLengthLimits)
{
    const std::string file = home.path("keys.txt");
    // 129 characters is one above the 128 limit, for both the encryption key and the HMAC key read
    // from the same file.
    write_file(file, "127.0.0.1:" + std::string(129, 'x') + "\n");
    auto r = knock({{"KEY_FILE", file}, {"HMAC_KEY", "h"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[*] Invalid key length: '129', must be in [1,128]"), std::string::npos)
        << r.err;

    // The same file used as HMAC_KEY_FILE reports against the HMAC range, which starts at 0, not
    // 1.
    r = knock({{"KEY", "k"}, {"HMAC_KEY_FILE", file}, {"USE_HMAC", "Y"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[*] Invalid HMAC key length: '129', must be in [0,128]"),
              std::string::npos)
        << r.err;

    // A line longer than a read piece: the first piece is the key line.
    write_file(file, "127.0.0.1:" + std::string(1500, 'y') + "\n");
    r = knock({{"KEY_FILE", file}, {"HMAC_KEY", "h"}});
    EXPECT_EQ(r.status, 1);
    // The reported length is that of the first read piece, not the 1500 characters written.
    EXPECT_NE(r.err.find("[*] Invalid key length: '1013', must be in [1,128]"), std::string::npos)
        << r.err;

    r = knock({{"KEY_FILE", home.path("missing.txt")}, {"HMAC_KEY", "h"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not open config file: " + home.path("missing.txt")),
              std::string::npos);
    EXPECT_TRUE(udp.wait_for(1, 50).empty());
}

// No key file above 4 MiB is read, by its size or by the bytes it gives:
// the knock ends, nothing sent.
TEST_F(Keys, KeyFileAboveTheBoundIsRefused)
{
    const std::string file = home.path("keys.txt");
    // Each row gives a file size and whether a file of that size must still be read. The key line
    // is the same in every file, so only the size decides the outcome.
    for (const auto &c : sized_files::around_bound) {
        ASSERT_TRUE(sized_files::make(file, "127.0.0.1: file-key\n", c.size)) << c.what;
        auto r = knock({{"KEY_FILE", file}, {"HMAC_KEY", "hmac-key"}});
        if (c.read) {
            ASSERT_EQ(r.status, 0) << c.what << "\n" << r.all();
            EXPECT_EQ(decode_spa(sent(), "file-key", "hmac-key", QEL_HMAC_SHA256).status, 0)
                << c.what;
        } else {
            EXPECT_EQ(r.status, 1) << c.what << "\n" << r.all();
            // The whole of standard error must be this one line; no other message may come before
            // or after it.
            EXPECT_EQ(r.err, "[*] Refusing to use " + file + ": it is larger than 4 MiB.\n")
                << c.what;
            EXPECT_TRUE(udp.wait_for(1, 50).empty()) << c.what << ": nothing is sent";
        }
    }
}

#ifndef _WIN32
// A key file that says it is empty and never ends: the bytes read count.
TEST_F(Keys, KeyFileThatGrowsPastTheBoundWhileReadIsRefused)
{
    std::string why;
    // Returns the path of a file that never ends, or "" with the reason in why when the system
    // can't provide one.
    const std::string endless = sized_files::endless(&why);
    if (endless.empty())
        GTEST_SKIP() << why;
    rc_vars v = base();
    v.insert(v.end(), {{"KEY_FILE", endless}, {"HMAC_KEY", "hmac-key"}});
    home.write_rc(rc_stanza("web1", v));
    // A reader that never stops fails the test instead of the suite.
    const knock_result r = run_knock_bounded({"dozeri", "-n", "web1", "--no-save-args"});
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_EQ(r.err, "[*] Refusing to use " + endless + ": it is larger than 4 MiB.\n");
    EXPECT_TRUE(udp.wait_for(1, 50).empty()) << "nothing is sent";
}
#endif

#ifndef _WIN32
// A key file gets the rc file's rule, whichever way it is named: read only
// as a regular file of the current user that no one else can write (others
// reading it is worth a warning naming it), and never waited on.
TEST_F(Keys, KeyFileThatSomeoneElseControlsIsRefused)
{
    const std::string file = home.path("keys.txt");
    struct source {
        const char *what;
        rc_vars vars;
        std::vector<std::string> args;
        bool hmac; // the file holds the HMAC key
    } sources[] = {
        {"KEY_FILE", {{"KEY_FILE", file}, {"HMAC_KEY", "hmac-key"}}, {}, false},
        {"-G", {{"HMAC_KEY", "hmac-key"}}, {"-G", file}, false},
        {"HMAC_KEY_FILE",
         {{"KEY", "enc-key"}, {"HMAC_KEY_FILE", file}, {"USE_HMAC", "Y"}},
         {},
         true},
        {"--get-hmac-key", {{"KEY", "enc-key"}, {"USE_HMAC", "Y"}}, {"--get-hmac-key", file}, true},
    };
    // Each kind of file is tried under all four ways of naming a key file. A kind this system
    // can't make is recorded as a skipped row, not a failure.
    for (const file_kinds::kind &k : file_kinds::all()) {
        const file_kinds::made m = file_kinds::make(k, file, "127.0.0.1: file-key\n");
        if (!m.skip.empty()) {
            skip_row(m.skip);
            continue;
        }
        ASSERT_TRUE(m.ok) << m.error;
        for (const source &src : sources) {
            const std::string what = std::string(k.name) + " as " + src.what;
            rc_vars v = base();
            v.insert(v.end(), src.vars.begin(), src.vars.end());
            home.write_rc(rc_stanza("web1", v));
            std::vector<std::string> a{"dozeri", "-n", "web1", "--no-save-args"};
            a.insert(a.end(), src.args.begin(), src.args.end());
            const knock_result r = run_knock_bounded(a);
            // is_read decides whether the knock goes on. Either way, standard error must match
            // client_says word for word, which for a readable file may be a warning naming it.
            if (file_kinds::is_read(k.expect)) {
                EXPECT_EQ(r.status, 0) << what << "\n" << r.all();
                EXPECT_EQ(r.err, file_kinds::client_says(k.expect, file)) << what;
                const std::string got = sent();
                // When the file holds the HMAC key, the encryption key is the rc's "enc-key" and
                // the file's text is the HMAC key. Otherwise the file gives the encryption key.
                EXPECT_EQ(decode_spa(got, src.hmac ? "enc-key" : "file-key",
                                     src.hmac ? "file-key" : "hmac-key", QEL_HMAC_SHA256)
                              .status,
                          0)
                    << what;
            } else {
                EXPECT_EQ(r.status, 1) << what << "\n" << r.all();
                EXPECT_EQ(r.err, file_kinds::client_says(k.expect, file)) << what;
                EXPECT_TRUE(udp.wait_for(1, 50).empty()) << what << ": nothing is sent";
            }
        }
    }
    // Removed through file_kinds, since the last kind made may not be a plain file.
    file_kinds::remove(file);
}
#endif

TEST_F(Keys, Base64LengthRules)
{
    // args puts the encryption key's value at index 1, which each failure message prints to name
    // the row.
    struct tcase {
        std::vector<std::string> args;
        std::string expect; // empty: accepted
    } cases[] = {
        {{"--key-base64-rijndael", b64(std::string(129, 'k')), "--key-hmac", "h"},
         "[*] Invalid key length: '129', must be in [1,128]"},
        {{"--key-base64-rijndael", "====", "--key-hmac", "h"},
         "[*] Invalid key length: '0', must be in [1,128]"},
        {{"--key-rijndael", "k", "--key-base64-hmac", b64(std::string(129, 'h'))},
         "[*] Invalid decoded key length: '129', must be in [0,128]"},
        // 0 bytes is a valid HMAC key, and then identical to an empty key
        {{"--key-rijndael", "", "--key-base64-hmac", "===="},
         "[*] The encryption passphrase and HMAC key should not be identical"},
        {{"--key-rijndael", "same-key", "--key-hmac", "same-key"},
         "[*] The encryption passphrase and HMAC key should not be identical"},
        {{"--key-base64-rijndael", b64("same-key"), "--key-hmac", "same-key"},
         "[*] The encryption passphrase and HMAC key should not be identical"},
    };
    for (const auto &c : cases) {
        auto r = knock({}, c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.args[1] << "\n" << r.err;
        // A refused key sends nothing.
        EXPECT_TRUE(udp.wait_for(1, 50).empty());
    }
    // 128 decoded bytes pass the client's check (the cipher may still refuse).
    auto r = knock({}, {"--key-base64-rijndael", b64(std::string(128, 'k')), "--key-hmac", "h"});
    EXPECT_EQ(r.err.find("[*] Invalid key length"), std::string::npos) << r.err;
}

TEST_F(Keys, NoHmacKeyWithoutHmac)
{
    // Without any HMAC setting the knock still sends; the packet decodes with an empty HMAC key
    // and HMAC type 0.
    auto r = knock({{"KEY", "only-key"}});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(decode_spa(sent(), "only-key", "", 0).status, 0);
}

// The random port comes from the first five digits of the random value,
// which is then replaced.
TEST(RandPort, FromTheFirstFiveDigits)
{
    // The cases fit port = first five digits mod 55535 plus 10000. For example, 99999 % 55535 =
    // 44464, and 44464 + 10000 = 54464; 55535 gives 0 and so 10000.
    struct tcase {
        const char *rand;
        int port;
    } cases[] = {
        {"9999912345678901", 54464}, {"5553500000000000", 10000}, {"0000000000000000", 10000},
        {"0000112345678901", 10001}, {"1234599999999999", 22345},
    };
    for (const auto &c : cases) {
        // A fresh context per row; it is destroyed at the row's end.
        qel_ctx_t ctx = nullptr;
        ASSERT_EQ(qel_new(&ctx), 0);
        ASSERT_EQ(qel_set_rand_value(ctx, c.rand), 0);
        EXPECT_EQ(get_rand_port(ctx), c.port) << c.rand;
        const char *now = nullptr;
        ASSERT_EQ(qel_get_rand_value(ctx, &now), 0);
        // Drawing the port replaces the random value, so the same digits are not sent again.
        EXPECT_STRNE(now, c.rand) << "a new random value after the draw";
        qel_destroy(ctx);
    }
    // Standard error is captured across the two error cases so the null-context message can be
    // checked at the end.
    testing::internal::CaptureStderr();
    qel_ctx_t ctx = nullptr;
    ASSERT_EQ(qel_new(&ctx), 0);
    ASSERT_EQ(qel_set_rand_value(ctx, "abcdefghijklmnop"), 0);
    // No digits read as 0 (the number parse reports no error for that).
    EXPECT_EQ(get_rand_port(ctx), 10000);
    qel_destroy(ctx);
    // A null context gives -1 and one error line; this is the message matched below.
    EXPECT_EQ(get_rand_port(nullptr), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dozeri: get_rand_port(), qel_get_rand_value: Error 1 - "),
              std::string::npos)
        << err;
}

} // namespace
