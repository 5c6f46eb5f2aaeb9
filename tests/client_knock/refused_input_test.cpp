// Input that could only fail later is refused at once: each case ends the
// call with its message and its status, leaves the rc file byte for byte as
// it was, and puts nothing on the wire to the stanza's loopback listener.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "knock_fixture.h"

using namespace knock_test;

namespace {

// The raw keys behind the Base64 texts of the rc file.
const std::string KEY = "secretkey1";
const std::string HMAC_KEY = "hmacsecret2";
const std::string KEY_B64 = "c2VjcmV0a2V5MQ==";
const std::string HMAC_KEY_B64 = "aG1hY3NlY3JldDI=";

// One variable line in the form a stanza save writes.
std::string saved_line(const std::string &name, const std::string &value)
{
    char line[256];
    std::snprintf(line, sizeof(line), "%-24s    %s\n", name.c_str(), value.c_str());
    return line;
}

const std::string NOT_WRITTEN = "[*] The generated keys were not written to the rc file.\n";
const std::string BAD_ALLOW = "Invalid allow IP specified for SPA access\n";
const std::string FW_RANGE = "--fw-timeout must be within [0-65536]\n";

struct refused_case {
    const char *what;
    std::string rc_line; // added as the last line of the stanza web1
    std::vector<std::string> args; // after dozeri -n web1
    std::string answers; // standard input
    int status;
    std::string err; // exact standard error
    bool keys_printed = false; // the generated keys end standard output
};

TEST(RefusedInput, MessageStatusNoChangeAndNothingSent)
{
    temp_home home;
    udp_listener udp;
    const std::string port = std::to_string(udp.port());
    const std::string stanza_head =
        "# knock targets\n[default]\n" + saved_line("KEY_BASE64", KEY_B64) +
        saved_line("HMAC_KEY_BASE64", HMAC_KEY_B64) + "\n; the lab box\n[web1]\n" +
        saved_line("KEY_BASE64", KEY_B64) + saved_line("HMAC_KEY_BASE64", HMAC_KEY_B64) +
        saved_line("SPA_SERVER_PORT", port) + saved_line("ALLOW_IP", "10.1.2.3") +
        saved_line("ACCESS", "tcp/22") + saved_line("SPA_SERVER", "127.0.0.1");
    const std::string stanza_tail = "\n# not this one\n[other]\nSPA_SERVER 127.0.0.2\n";
    const std::string rc_path = home.path(".ziradova");
    // The added line is the last of the stanza.
    int bad_line = 1;
    for (char c : stanza_head)
        bad_line += c == '\n';
    auto param = [&](const std::string &var, const std::string &val) {
        return "Parameter error in " + rc_path + ", line " + std::to_string(bad_line) +
               ": var=" + var + ", val=" + val + "\n";
    };
    auto not_number = [](const std::string &opt, const std::string &val) {
        return "[*] Invalid number for " + opt + ": '" + val + "'\n";
    };
    auto range = [](int value, int min) {
        return "[*] Value " + std::to_string(value) + " out of range [(" + std::to_string(min) +
               ")-(65535)]\n";
    };
    const std::vector<std::string> keygen_save = {"-k", "--save-rc-stanza"};
    const std::vector<std::string> same_again = {
        "-T", "--save-rc-stanza", "-p", port, "-a", "10.1.2.3", "-A", "tcp/22", "-D", "127.0.0.1"};

    const refused_case cases[] = {
        {"new keys, the first overwrite declined", "", keygen_save, "N\n", 1, NOT_WRITTEN, true},
        {"new keys, the second overwrite declined", "", keygen_save, "y\nN\n", 1, NOT_WRITTEN,
         true},
        {"new keys, no answer at all", "", keygen_save, "", 1, NOT_WRITTEN, true},
        {"-f above the decoder's limit", "", {"-f", "65537"}, "", 1, FW_RANGE},
        {"FW_TIMEOUT above the decoder's limit",
         "FW_TIMEOUT 65537",
         {},
         "",
         1,
         param("FW_TIMEOUT", "65537")},
        {"-a octet above 255", "", {"-a", "10.1.2.256"}, "", 1, BAD_ALLOW},
        {"-a three octets", "", {"-a", "10.1.2"}, "", 1, BAD_ALLOW},
        {"-a five octets", "", {"-a", "10.1.2.3.4"}, "", 1, BAD_ALLOW},
        {"-a other characters", "", {"-a", "10.1.2.3a"}, "", 1, BAD_ALLOW},
        {"-a cut to 15 characters", "", {"-a", "100.100.100.1001"}, "", 1, BAD_ALLOW},
        {"ALLOW_IP octet above 255",
         "ALLOW_IP 10.1.2.300",
         {},
         "",
         1,
         param("ALLOW_IP", "10.1.2.300")},
        {"ALLOW_IP other characters",
         "ALLOW_IP ten.1.2.3",
         {},
         "",
         1,
         param("ALLOW_IP", "ten.1.2.3")},
        {"a save of what the stanza holds", "", same_again, "n\nn\n", 0, ""},
        {"-p word", "", {"-p", "abc"}, "", 1, not_number("-p", "abc")},
        {"-p 0", "", {"-p", "0"}, "", 1, range(0, 1)},
        {"-S trailing letter", "", {"-S", "5x"}, "", 1, not_number("-S", "5x")},
        {"-f word", "", {"-f", "ten"}, "", 1, not_number("-f", "ten")},
        {"SPA_SERVER_PORT trailing letter",
         "SPA_SERVER_PORT 62x",
         {},
         "",
         1,
         param("SPA_SERVER_PORT", "62x")},
        {"SPA_SERVER_PORT 0", "SPA_SERVER_PORT 0", {}, "", 1, param("SPA_SERVER_PORT", "0")},
        {"FW_TIMEOUT word", "FW_TIMEOUT ten", {}, "", 1, param("FW_TIMEOUT", "ten")},
    };
    const std::regex keys_at_end("KEY_BASE64: [A-Za-z0-9+/=]{44}\nHMAC_KEY_BASE64: "
                                 "[A-Za-z0-9+/=]{88}\n$");
    for (const auto &c : cases) {
        const std::string rc =
            stanza_head + (c.rc_line.empty() ? "" : c.rc_line + "\n") + stanza_tail;
        home.write_rc(rc);
        std::vector<std::string> args{"dozeri", "-n", "web1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        knock_result r = run_knock(args, c.answers);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.all();
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(read_file(rc_path), rc) << c.what;
        EXPECT_FALSE(file_exists(rc_path + ".updated")) << c.what;
        EXPECT_EQ(std::regex_search(r.out, keys_at_end), c.keys_printed) << c.what << r.out;
    }

    // Datagrams from one process reach the listener in the order sent: when
    // the first to arrive is this knock's, no case above sent one.
    home.write_rc(stanza_head + stanza_tail);
    knock_result sentinel = run_knock({"dozeri", "-n", "web1", "-U", "sentinel"});
    ASSERT_EQ(sentinel.status, 0) << sentinel.all();
    auto got = udp.wait_for(1, 10000);
    ASSERT_EQ(got.size(), 1u);
    decoded_spa d = decode_spa(got[0], KEY, HMAC_KEY, QEL_HMAC_SHA256);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.username, "sentinel");
    EXPECT_EQ(d.message, "10.1.2.3,tcp/22");
}

} // namespace
