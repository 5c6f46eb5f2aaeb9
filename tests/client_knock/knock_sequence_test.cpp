// One complete knock through dozeri_command, decoded on the receiving side
// with the message library and checked field by field against the stanza and
// the options; and the failure of every step that can fail.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "knock_fixture.h"

using namespace knock_test;

namespace {

// Every stanza carries this encryption key, and decode_spa checks with it on the receiving side;
// it must differ from HMAC_KEY, because the last failing case shows that a knock refuses identical
// keys.
const std::string KEY = "secretkey1";
const std::string HMAC_KEY = "hmacsecret2";

// Each test gets a fresh home directory for its rc file and its own UDP listener, and the stanza
// points at that listener's port, so each test sees only its own datagrams.
class Knock : public ::testing::Test {
protected:
    temp_home home;
    udp_listener udp;

    // The order of entries matters: tests below erase index 3 (ACCESS) and overwrite index 4
    // (KEY), so an entry inserted before KEY would quietly change what those tests remove or
    // replace.
    rc_vars vars(bool hmac = true) const
    {
        rc_vars v{{"SPA_SERVER", "127.0.0.1"},
                  {"SPA_SERVER_PORT", std::to_string(udp.port())},
                  {"ALLOW_IP", "10.1.2.3"},
                  {"ACCESS", "tcp/22"},
                  {"KEY", KEY}};
        // Without HMAC_KEY the knock sends no HMAC, and HmacOnOrOff decodes that case with an
        // empty HMAC key and type 0.
        if (hmac)
            v.push_back({"HMAC_KEY", HMAC_KEY});
        return v;
    }

    // Runs dozeri -n web1 <extra> and returns the one datagram it sent.
    std::string knock(const std::vector<std::string> &extra, knock_result *res = nullptr)
    {
        // "-n web1" selects the stanza that rc_stanza writes, and the extra options follow it.
        std::vector<std::string> args{"dozeri", "-n", "web1"};
        args.insert(args.end(), extra.begin(), extra.end());
        knock_result r = run_knock(args);
        if (res != nullptr)
            *res = r;
        // EXPECT rather than ASSERT lets a case loop go on after one bad knock; the empty string
        // returned below then fails the caller's check on the decoded status.
        EXPECT_EQ(r.status, 0) << r.all();
        // Waits up to 2 s, which is enough for a loopback datagram; more than one arrival would
        // show in the size check.
        auto got = udp.wait_for(1, 2000);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::string() : got[0];
    }
};

TEST_F(Knock, MessageTypeAndFieldsFollowTheOptions)
{
    // The rc file is written once, and every case knocks with the same stanza; only the
    // command-line options change between cases.
    home.write_rc(rc_stanza("web1", vars()));
    struct tcase {
        std::vector<std::string> extra;
        short type;
        std::string message;
        std::string nat;
        std::uint32_t timeout;
    } cases[] = {
        {{}, QEL_ACCESS_MSG, "10.1.2.3,tcp/22", "", 0},
        {{"-f", "30"}, QEL_CLIENT_TIMEOUT_ACCESS_MSG, "10.1.2.3,tcp/22", "", 30},
        // a timeout of 0 picks the timeout form, which the encoder turns back
        {{"-f", "0"}, QEL_ACCESS_MSG, "10.1.2.3,tcp/22", "", 0},
        {{"-N", "10.0.0.5:8080"}, QEL_NAT_ACCESS_MSG, "10.1.2.3,tcp/22", "10.0.0.5,8080", 0},
        {{"-N", "10.0.0.5:8080", "-f", "30"},
         QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG,
         "10.1.2.3,tcp/22",
         "10.0.0.5,8080",
         30},
        {{"--nat-local"}, QEL_LOCAL_NAT_ACCESS_MSG, "10.1.2.3,tcp/22", "127.0.0.1,22", 0},
        {{"--nat-local", "-f", "45"},
         QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG,
         "10.1.2.3,tcp/22",
         "127.0.0.1,22",
         45},
        // the NAT destination wins over the local form for the text
        {{"--nat-local", "-N", "10.0.0.9"},
         QEL_LOCAL_NAT_ACCESS_MSG,
         "10.1.2.3,tcp/22",
         "10.0.0.9,22",
         0},
        {{"-C", "uptime -p"}, QEL_COMMAND_MSG, "10.1.2.3,uptime -p", "", 0},
        {{"-A", "tcp/22", "--nat-port", "5555"}, QEL_ACCESS_MSG, "10.1.2.3,tcp/5555", "", 0},
        {{"-A", "udp/53,tcp/22"}, QEL_ACCESS_MSG, "10.1.2.3,udp/53,tcp/22", "", 0},
        {{"-a", "192.0.2.1"}, QEL_ACCESS_MSG, "192.0.2.1,tcp/22", "", 0},
    };
    // The label joins the case's options, such as "-f 30 ", so a failure names the case that
    // caused it.
    for (const auto &c : cases) {
        std::string label;
        for (const auto &a : c.extra)
            label += a + " ";
        // The stanza sets no digest type, so this passes only while the knock's default HMAC is
        // SHA-256.
        auto d = decode_spa(knock(c.extra), KEY, HMAC_KEY, QEL_HMAC_SHA256);
        ASSERT_EQ(d.status, 0) << label;
        EXPECT_EQ(d.msg_type, c.type) << label;
        EXPECT_EQ(d.message, c.message) << label;
        EXPECT_EQ(d.nat_access, c.nat) << label;
        EXPECT_EQ(d.client_timeout, c.timeout) << label;
        EXPECT_EQ(d.version, "3.0.0");
        // Each message carries 16 characters of random value, whatever the options.
        EXPECT_EQ(d.rand_value.size(), 16u);
    }
}

TEST_F(Knock, WithoutAccessListTheMessageAsksForNone)
{
    auto v = vars();
    // Index 3 is ACCESS in the order that vars() builds, so only the access list goes.
    v.erase(v.begin() + 3); // ACCESS
    home.write_rc(rc_stanza("web1", v));
    // No NAT port is substituted into the none entry.
    auto d = decode_spa(knock({"--nat-port", "5555"}), KEY, HMAC_KEY, QEL_HMAC_SHA256);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.message, "10.1.2.3,none/0");
}

TEST_F(Knock, NatRandomPortGoesIntoTheAccessText)
{
    home.write_rc(rc_stanza("web1", vars()));
    knock_result r;
    auto d = decode_spa(knock({"-N", "10.0.0.5", "--nat-rand-port"}, &r), KEY, HMAC_KEY,
                        QEL_HMAC_SHA256);
    ASSERT_EQ(d.status, 0);
    ASSERT_EQ(d.message.rfind("10.1.2.3,tcp/", 0), 0u) << d.message;
    int port = std::stoi(d.message.substr(13));
    EXPECT_GE(port, 10000);
    EXPECT_LE(port, 65534);
    EXPECT_EQ(d.nat_access, "10.0.0.5,22");
    // The announced port must match the one in the message, so the log and the packet cannot
    // disagree.
    EXPECT_NE(r.out.find("[+] Randomly assigned port '" + std::to_string(port) +
                         "' on: '10.1.2.3,tcp/" + std::to_string(port) +
                         "' will grant access to: '10.0.0.5,22'"),
              std::string::npos)
        << r.out;
}

TEST_F(Knock, TimeOffsetsMoveTheMessageTime)
{
    home.write_rc(rc_stanza("web1", vars()));
    struct tcase {
        std::vector<std::string> extra;
        long delta;
    } cases[] = {
        {{}, 0},
        {{"--time-offset-plus", "60"}, 60},
        {{"--time-offset-minus", "30"}, -30},
        {{"--time-offset-plus", "60", "--time-offset-minus", "30"}, -30},
        {{"--time-offset-plus", "5m"}, 300},
    };
    for (const auto &c : cases) {
        // The timestamp is bracketed by the wall clock before and after the knock; for example,
        // with --time-offset-plus 60 and a knock at second 1000, it must be 1060 (or a second
        // later if the clock ticked).
        const long before = static_cast<long>(std::time(nullptr));
        auto d = decode_spa(knock(c.extra), KEY, HMAC_KEY, QEL_HMAC_SHA256);
        // The fourth case expects -30, not +30: when both offsets are given, the plus offset is
        // not added to the minus one.
        const long after = static_cast<long>(std::time(nullptr));
        ASSERT_EQ(d.status, 0);
        EXPECT_GE(d.timestamp, before + c.delta) << c.delta;
        EXPECT_LE(d.timestamp, after + c.delta) << c.delta;
    }
}

TEST_F(Knock, SpoofedUserFromOptionOrStanza)
{
    auto v = vars();
    v.push_back({"SPOOF_USER", "bob"});
    home.write_rc(rc_stanza("web1", v));
    // With no -U the stanza's SPOOF_USER is used; -U then replaces it, and the apostrophe checks
    // that the name travels unchanged.
    EXPECT_EQ(decode_spa(knock({}), KEY, HMAC_KEY, QEL_HMAC_SHA256).username, "bob");
    EXPECT_EQ(decode_spa(knock({"-U", "O'Brien"}), KEY, HMAC_KEY, QEL_HMAC_SHA256).username,
              "O'Brien");
}

TEST_F(Knock, HmacOnOrOff)
{
    home.write_rc(rc_stanza("web1", vars(false)));
    const std::string plain = knock({});
    // An empty HMAC key with type 0 skips the HMAC check, as a server without HMAC would.
    EXPECT_EQ(decode_spa(plain, KEY, "", 0).status, 0) << "no HMAC: decodes with the key alone";
    EXPECT_NE(decode_spa(plain, KEY, HMAC_KEY, QEL_HMAC_SHA256).status, 0)
        << "a server that expects an HMAC refuses it";

    // Rewriting the rc file between knocks works because each run_knock reads the stanza again.
    home.write_rc(rc_stanza("web1", vars(true)));
    const std::string mac = knock({});
    EXPECT_EQ(decode_spa(mac, KEY, HMAC_KEY, QEL_HMAC_SHA256).status, 0);
    EXPECT_NE(decode_spa(mac, KEY, "wrong-hmac-key", QEL_HMAC_SHA256).status, 0);

    // A SHA-512 HMAC checks only as SHA-512; the SHA-256 check of the same packet must fail.
    const std::string sha512 = knock({"--hmac-digest-type", "sha512"});
    EXPECT_EQ(decode_spa(sha512, KEY, HMAC_KEY, QEL_HMAC_SHA512).status, 0);
    EXPECT_NE(decode_spa(sha512, KEY, HMAC_KEY, QEL_HMAC_SHA256).status, 0);
}

TEST_F(Knock, LegacyModeCutsALongKeyTo16Bytes)
{
    const std::string key20 = "0123456789abcdefWXYZ";
    auto v = vars(false);
    // Replaces the KEY entry at index 4 with a 20-byte key, which is 4 bytes over the 16 that
    // legacy mode keeps.
    v[4] = {"KEY", key20};
    v.push_back({"ENCRYPTION_MODE", "legacy"});
    home.write_rc(rc_stanza("web1", v));
    knock_result r;
    const std::string spa = knock({}, &r);
    EXPECT_NE(r.err.find("WARNING: Encryption key in '-M legacy' mode must be <= 16 bytes\n"
                         "long - truncating before sending SPA packet. Upgrading remote\n"
                         "zuzivar is recommended.\n"),
              std::string::npos)
        << r.err;
    // The receiver decodes with only the first 16 bytes and the legacy IV mode; success shows that
    // the last 4 bytes were dropped.
    auto d = decode_spa(spa, key20.substr(0, 16), "", 0, QEL_ENC_MODE_CBC_LEGACY_IV);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.message, "10.1.2.3,tcp/22");

    // Test mode decodes its own message with the same 16 bytes.
    auto t = run_knock({"dozeri", "-n", "web1", "-T"});
    // Status 0 from -T shows that the knock's own decode uses the cut 16-byte key as well.
    EXPECT_EQ(t.status, 0) << t.all();
}

TEST_F(Knock, TestModeDecodesItsOwnMessage)
{
    home.write_rc(rc_stanza("web1", vars()));
    // -T builds and decodes the message without sending it; -v adds the dump of decoded fields
    // checked below.
    auto r = run_knock({"dozeri", "-n", "web1", "-T", "-v"});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_NE(r.out.find("\nDump of the Decoded Data\nSPA Field Values:"), std::string::npos);
    EXPECT_NE(r.out.find(" Message String: 10.1.2.3,tcp/22"), std::string::npos);
    // A 200 ms wait with nothing received confirms that test mode sent nothing.
    EXPECT_TRUE(udp.wait_for(1, 200).empty());
}

TEST_F(Knock, VersionLineEndsTheCallWithoutSending)
{
    home.write_rc(rc_stanza("web1", vars()));
    // -V prints the version line and ends the call before anything is sent.
    auto r = run_knock({"dozeri", "-n", "web1", "-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("dozeri client 2.6.11, QEL protocol version 3.0.0\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(udp.wait_for(1, 200).empty());
}

TEST_F(Knock, ConsecutiveCallsAreIndependent)
{
    home.write_rc(rc_stanza("web1", vars()));
    // The first call is doubly verbose and the second is not; the line checked below appears only
    // at that verbosity.
    auto first = run_knock({"dozeri", "-n", "web1", "-v", "-v"});
    auto second = run_knock({"dozeri", "-n", "web1"});
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    EXPECT_NE(first.out.find("send_spa_packet: bytes sent: "), std::string::npos);
    EXPECT_EQ(second.out.find("send_spa_packet: bytes sent: "), std::string::npos)
        << "the verbosity of one call does not carry over";
    auto got = udp.wait_for(2, 2000);
    ASSERT_EQ(got.size(), 2u);
    auto a = decode_spa(got[0], KEY, HMAC_KEY, QEL_HMAC_SHA256);
    auto b = decode_spa(got[1], KEY, HMAC_KEY, QEL_HMAC_SHA256);
    // Different random values show that each call builds a fresh message.
    EXPECT_NE(a.rand_value, b.rand_value);
}

TEST_F(Knock, RandomDestinationPort)
{
    udp_listener unused;
    home.write_rc(rc_stanza("web1", vars()));
    auto r = run_knock({"dozeri", "-n", "web1", "-r", "-v", "-v"});
    ASSERT_EQ(r.status, 0) << r.all();
    // The prefix "    destination port: " is 22 characters, so substr(at + 22) starts at the
    // number, and stoi stops at the line's end.
    auto at = r.out.find("    destination port: ");
    ASSERT_NE(at, std::string::npos);
    int port = std::stoi(r.out.substr(at + 22));
    EXPECT_GE(port, 10000);
    EXPECT_LE(port, 65534);
}

// Every step that can fail ends the call with 1, logs why, and sends nothing.
TEST_F(Knock, EveryFailingStepLogsItsLabelAndSendsNothing)
{
    // Each expect is a substring of stderr, so a prefix such as "Error 88 - " matches whatever
    // text follows it.
    struct tcase {
        std::vector<std::string> extra;
        std::string expect;
    } cases[] = {
        {{"--time-offset-minus", "24000d"}, "dozeri: qel_set_timestamp: Error 88 - "},
        {{"-A", "bogus"}, "dozeri: qel_set_spa_message: Error "},
        {{"-U", ":alice"}, "dozeri: qel_set_username: Error 90 - "},
        {{"-N", "10.0.0.5:1234567"},
         "[*] Invalid port value in -N arg.\n"
         "dozeri: qel_set_nat_access_str: Error 4 - "},
        {{"-N", "10.0.0.5:"}, "[*] Invalid port value in -N arg.\n"},
        {{"-N", "10.0.0.5:0"}, "[*] Invalid port value in -N arg.\n"},
        {{"-N", "10.0.0.5:65536"}, "[*] Invalid port value in -N arg.\n"},
        {{"-N", "-bad:80"},
         "[*] Invalid NAT destination '-bad:80' for -N arg.\n"
         "dozeri: qel_set_nat_access_str: Error 4 - "},
        {{"-N", "bad_host"}, "[*] Invalid NAT destination 'bad_host' for -N arg.\n"},
        {{"-A", "tcp/22,udp/53", "--nat-port", "5555"},
         "[*] NAT for multiple ports/protocols not yet supported.\n"},
        {{"--gpg-recipient-key", "r1"},
         "dozeri: qel_set_gpg_recipient: Error 111 - Unsupported or unimplemented feature or "
         "function\n"},
        {{"--gpg-recipient-key", "r1", "--gpg-home-dir", "/tmp/g"},
         "dozeri: qel_set_gpg_home_dir: Error 111 - "},
        {{"--gpg-recipient-key", "r1", "--gpg-exe", "/usr/bin/gpg"},
         "dozeri: qel_set_gpg_exe: Error 111 - "},
        {{"--key-rijndael", std::string(40, 'k')}, "dozeri: qel_spa_data_final: Error "},
        {{"--key-hmac", KEY},
         "[*] The encryption passphrase and HMAC key should not be "
         "identical, no SPA packet sent. Exiting.\n"},
    };
    // One rc file serves every case; only the options appended after "-n web1" differ.
    home.write_rc(rc_stanza("web1", vars()));
    for (const auto &c : cases) {
        std::vector<std::string> args{"dozeri", "-n", "web1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run_knock(args);
        std::string label;
        for (const auto &a : c.extra)
            label += a + " ";
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << label << "\n" << r.err;
        // No "getpasswd" in the output shows that the key came from the stanza and no prompt was
        // tried.
        EXPECT_EQ(r.all().find("getpasswd"), std::string::npos) << "no key is asked for";
        // A short 50 ms wait per case is enough to catch a datagram sent over loopback despite the
        // failure.
        EXPECT_TRUE(udp.wait_for(1, 50).empty()) << label;
    }
    // After all of those failures the process still knocks normally.
    EXPECT_EQ(decode_spa(knock({}), KEY, HMAC_KEY, QEL_HMAC_SHA256).status, 0);
}

TEST_F(Knock, SaveArgsPathFailures)
{
    home.write_rc(rc_stanza("web1", vars()));
    struct tcase {
        std::vector<std::string> extra;
        std::string expect;
    } cases[] = {
        {{"--no-home-dir", "--no-rc-file", "-D", "127.0.0.1", "-a", "1.2.3.4", "--no-save-args"},
         "In --no-home-dir mode must set the args save file path with -E\n"},
        {{"-E", "/nonexistent-dir/x/.dozeri.run"},
         "Could not open args file: /nonexistent-dir/x/.dozeri.run\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"dozeri"};
        // The --no-home-dir case reads no rc file, so it names the server and the allowed IP
        // itself; the other case uses the stanza.
        if (c.extra[0] != "--no-home-dir")
            args.insert(args.end(), {"-n", "web1"});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run_knock(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    }
}

} // namespace
