// config_init over command lines and rc files: statuses, exact messages and
// the merged options.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log_msg.h"
#include "test_support.h"

namespace {

using check = std::function<void(client_options &)>;

// One config_init call and its outcome. expect, when set, runs on the filled options whatever the
// status, so a failing row can also check what was left in place.
struct CmdCase {
    const char *what;
    std::vector<std::string> args;
    std::optional<std::string> rc; // nothing: no rc file before the call
    config_status status;
    std::string err; // exact standard error
    check expect = nullptr;
};

// Common start of every range error; for -p 0 the full text is kRange followed by 0 out of range
// [(1)-(65535)].
const std::string kRange = "[*] Value ";

// TempHomeTest supplies the temporary home, rc_path, write_file and run, which returns the status
// and captured stdout and stderr of one call.
class ConfigInit : public TempHomeTest {
protected:
    void run_cases(const std::vector<CmdCase> &cases)
    {
        for (const auto &c : cases) {
            // The rc file is removed first, so a row without rc text really starts with none and
            // no row sees an earlier row's file.
            std::remove(rc_path().c_str());
            if (c.rc)
                write_file(rc_path(), *c.rc);
            // A new options record per row keeps values of one row out of the next.
            OptionsHolder opts;
            auto r = run(c.args, opts.get());
            // The row name and captured stderr are printed with a status mismatch, so a failing
            // row can be found among dozens.
            EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
            EXPECT_EQ(r.err, c.err) << c.what;
            if (c.expect)
                c.expect(*opts.get());
        }
    }
};

// A default stanza with a server and an allow address, so a row using it gets past the
// missing-destination and missing-allow-IP checks.
const std::string kServer = "[default]\nSPA_SERVER srv\nALLOW_IP 10.1.1.1\n";

TEST_F(ConfigInit, ChecksInOrderWithTheirMessages)
{
    // Each row sets up only what its check needs, so the expected stderr is exactly that check's
    // message. -T is used wherever no destination or allow address should be required.
    std::vector<CmdCase> cases = {
        {"named stanza read after default (case ignored)",
         {"-n", "web1"},
         "[default]\nSPA_SERVER d\nSPA_SERVER_PORT 1\n[WEB1]\nALLOW_IP 10.0.0.1\nSPA_SERVER w\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // The [WEB1] stanza matched -n web1 despite the case difference, and its SPA_SERVER
             // replaced the default stanza's value.
             EXPECT_STREQ(o.spa_server_str, "w");
             // The port comes from the default stanza, since the named stanza does not set one.
             EXPECT_EQ(o.spa_dst_port, 1u);
             EXPECT_EQ(o.got_named_stanza, 1);
         }},
        {"named stanza missing",
         {"-n", "web1"},
         kServer,
         CONFIG_STOP_FAILURE,
         "Named configuration stanza: [web1] was not found.\n"},
        {"named stanza missing, to be saved",
         {"-n", "web1", "--save-rc-stanza"},
         kServer,
         CONFIG_CONTINUE,
         ""},
        {"save without -n takes the destination",
         {"--save-rc-stanza", "-D", "host1", "-a", "10.0.0.1"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_STREQ(o.use_rc_stanza, "host1"); }},
        {"save without -n or -D",
         {"--save-rc-stanza", "-a", "10.0.0.1"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Must use --destination unless --test mode is used\n"},
        {"no destination",
         {"-a", "10.0.0.1"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Must use --destination unless --test mode is used\n"},
        {"no allow address",
         {"-D", "h"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Must use one of [-s|-R|-a] to specify IP for SPA access.\n"},
        {"test mode needs no destination", {"-T"}, "[default]\n", CONFIG_CONTINUE, ""},
        {"version needs no destination", {"-V"}, "[default]\n", CONFIG_CONTINUE, ""},
        {"-a wins over -R",
         {"-D", "h", "-a", "10.0.0.1", "-R"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // -a wins even though -R came later on the line, so the resolve flag is cleared.
             EXPECT_EQ(o.resolve_ip_http_https, 0);
             EXPECT_STREQ(o.allow_ip_str, "10.0.0.1");
         }},
        {"-a wins over rc resolve",
         {"-D", "h", "-a", "10.0.0.1"},
         "[default]\nALLOW_IP resolve\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_EQ(o.resolve_ip_http_https, 0); }},
        {"-R alone gets the default user agent",
         {"-D", "h", "-R"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // -R alone turns resolving on and fills in the default user agent.
             EXPECT_EQ(o.resolve_ip_http_https, 1);
             EXPECT_STREQ(o.http_user_agent, "Dozeri/2.6.11");
         }},
        {"resolve URL switches the lookup on",
         {"-D", "h", "--resolve-url", "http://x/"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // A resolve URL alone is enough to turn resolving on.
             EXPECT_EQ(o.resolve_ip_http_https, 1);
             EXPECT_STREQ(o.resolve_url, "http://x/");
         }},
        {"-s then -a",
         {"-D", "h", "-s", "-a", "10.0.0.1"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_STREQ(o.allow_ip_str, "10.0.0.1"); }},
        {"-a then -s",
         {"-D", "h", "-a", "10.0.0.1", "-s"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_STREQ(o.allow_ip_str, "0.0.0.0"); }},
        {"-s with -v warns",
         {"-D", "h", "-s", "-v"},
         "[default]\n",
         CONFIG_CONTINUE,
         "[-] WARNING: Should use -a or -R to harden SPA against potential MITM attacks\n"},
        {"octet above 255",
         {"-D", "h", "-a", "10.0.0.256"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid allow IP specified for SPA access\n"},
        {"three parts",
         {"-D", "h", "-a", "10.0.0"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid allow IP specified for SPA access\n"},
        {"fw timeout top",
         {"-T", "-f", "65536"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_EQ(o.fw_timeout, 65536); }},
        {"fw timeout above",
         {"-T", "-f", "65537"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "--fw-timeout must be within [0-65536]\n"},
        {"port above range",
         {"-T", "-p", "65536"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         kRange + "65536 out of range [(1)-(65535)]\n"},
        {"port beyond 32 bits",
         {"-T", "-S", "99999999999"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "strtol: Numerical result out of range\n" + kRange +
             "2147483647 out of range [(0)-(65535)]\n"},
        {"nat port negative",
         {"-T", "--nat-port", "-1"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         kRange + "-1 out of range [(0)-(65535)]\n"},
        {"ports in range",
         {"-T", "-p", "65535", "-S", "0", "--nat-port", "22"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // Both values sit on the edges of their ranges: -p takes 1 to 65535, while -S and
             // --nat-port take 0 to 65535.
             EXPECT_EQ(o.spa_dst_port, 65535u);
             // For a value beyond 32 bits, as in the -S 99999999999 row above, strtol first
             // reports the overflow; the range check then names the clamped value 2147483647.
             EXPECT_EQ(o.nat_port, 22);
         }},
        {"proxy then udp",
         {"-T", "-H", "proxy:8080", "-P", "udp"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Cannot set --http-proxy with a non-HTTP protocol.\n"},
        {"udp then proxy",
         {"-T", "-P", "udp", "-H", "proxy:8080"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // Only the order -H then -P udp is refused; here -P comes first and the call goes on.
             EXPECT_EQ(o.spa_proto, 5);
             // The default user agent is filled in here even without -R.
             EXPECT_STREQ(o.http_user_agent, "Dozeri/2.6.11");
         }},
        {"unknown protocol",
         {"-T", "-P", "sctp"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Unrecognized protocol: sctp\n"},
        {"spoof with udp",
         {"-T", "-Q", "10.0.0.9"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Must set -P <udpraw|tcpraw|icmp> with a spoofed source IP\n"},
        {"spoof with udpraw",
         {"-T", "-Q", "10.0.0.9", "-P", "udpraw"},
         "[default]\n",
         CONFIG_CONTINUE,
         ""},
        {"spoof address bad",
         {"-T", "--spoof-src", "10.0.9", "-P", "icmp"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid spoof IP\n"},
        {"rc spoof address bad",
         {"-T"},
         "[default]\nSPOOF_SOURCE_IP 1.2.3\n",
         CONFIG_STOP_FAILURE,
         "Invalid spoof IP\n"},
        {"pcbc refused",
         {"-T", "-M", "pcbc"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "* Invalid encryption mode: pcbc, use {CBC,CTR,legacy,Asymmetric}\n"},
        {"unknown mode",
         {"-T", "--encryption-mode", "foo"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "* Invalid encryption mode: foo, use {CBC,CTR,legacy,Asymmetric}\n"},
        {"digest any case",
         {"-T", "-m", "SHA256"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_EQ(o.digest_type, 3); }},
        {"unknown digest",
         {"-T", "--digest-type", "sha2"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "* Invalid digest type: sha2, use "
         "{md5,sha1,sha256,sha384,sha512,sha3_256,sha3_512}\n"},
        {"legacy with hmac",
         {"-T", "-M", "legacy", "--use-hmac"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Legacy encryption mode is incompatible with HMAC usage.\n"},
        {"rc legacy with hmac",
         {"-T"},
         "[default]\nENCRYPTION_MODE legacy\nUSE_HMAC Y\n",
         CONFIG_STOP_FAILURE,
         "Legacy encryption mode is incompatible with HMAC usage.\n"},
        {"legacy alone",
         {"-T", "-M", "legacy"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_EQ(o.hmac_type, 0); }},
        {"use-hmac defaults to sha256",
         {"-T", "--use-hmac"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_EQ(o.hmac_type, 3); }},
        {"hmac digest type",
         {"-T", "--hmac-digest-type", "sha512"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // Choosing an HMAC digest type alone also turns HMAC on.
             EXPECT_EQ(o.hmac_type, 5);
             EXPECT_EQ(o.use_hmac, 1);
         }},
        {"unknown hmac digest",
         {"-T", "--hmac-digest-type", "x"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "* Invalid hmac digest type: x, use "
         "{md5,sha1,sha256,sha384,sha512,sha3_256,sha3_512}\n"},
        {"gpg without recipient",
         {"-T", "-g"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Must specify --gpg-recipient-key when GPG is used.\n"},
        {"rc gpg without recipient",
         {"-T"},
         "[default]\nUSE_GPG Y\n",
         CONFIG_STOP_FAILURE,
         "Must specify --gpg-recipient-key when GPG is used.\n"},
        {"asymmetric without gpg",
         {"-T", "-M", "Asymmetric"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Must specify GPG recipient/signing keys when Asymmetric encryption mode is "
         "used.\n"},
        {"gpg home dir loses one backslash",
         {"-T", "--gpg-recipient-key", "r", "--gpg-home-dir", "C:\\g\\\\"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // One backslash of the trailing pair is dropped, and naming a recipient key turns GPG
             // on.
             EXPECT_STREQ(o.gpg_home_dir, "C:\\g\\");
             EXPECT_EQ(o.use_gpg, 1);
         }},
        {"key length above",
         {"-k", "--key-len", "129"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid key length '129', must be in [1-128]\n"},
        {"hmac key length zero",
         {"-k", "--hmac-key-len", "0"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid hmac key length '0', must be in [1-128]\n"},
        {"icmp type",
         {"-T", "--icmp-type", "41"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid icmp type '41', must be in [0-40]\n"},
        {"icmp code",
         {"-T", "--icmp-code", "16"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid icmp code '16', must be in [0-15]\n"},
        {"icmp in range",
         {"-T", "--icmp-type", "40", "--icmp-code", "15"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // The top of each range is accepted: 40 for the type and 15 for the code.
             EXPECT_EQ(o.spa_icmp_type, 40);
             EXPECT_EQ(o.spa_icmp_code, 15);
         }},
        {"fd refused",
         {"-T", "--fd", "3"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Read password from FD not supported on Windows\n"},
        {"fault injection refused",
         {"-T", "--fault-injection-tag", "x"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "dozeri not compiled with fault injection support.\n"},
        {"base64 key refused without echo",
         {"-T", "--key-base64-rijndael", "secret-key"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Base64 encoded Rijndael argument does not look like base64-encoded data.\n"},
        {"base64 hmac key refused without echo",
         {"-T", "--key-base64-hmac", "secret_key"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Base64 encoded HMAC argument does not look like base64-encoded data.\n"},
        {"keys from options",
         {"-T", "--key-rijndael", "k1", "--key-hmac", "h1", "--key-base64-rijndael", "QUJD"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // Each key option sets its have or use flag, and --key-hmac turns HMAC on. The base64
             // refusals above show that a bad key is never echoed in the message.
             EXPECT_STREQ(o.key, "k1");
             EXPECT_EQ(o.have_key, 1);
             EXPECT_STREQ(o.hmac_key, "h1");
             EXPECT_EQ(o.use_hmac, 1);
             EXPECT_STREQ(o.key_base64, "QUJD");
             EXPECT_EQ(o.have_base64_key, 1);
         }},
        {"time offsets",
         {"-T", "--time-offset-plus", "5m", "--time-offset-minus", "1x"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // 5m is read as five minutes, 300 seconds; in 1x the unknown suffix is ignored and
             // the plain number 1 is kept.
             EXPECT_EQ(o.time_offset_plus, 300);
             EXPECT_EQ(o.time_offset_minus, 1);
         }},
        {"time offset without digits",
         {"-T", "--time-offset-plus", "m"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid time offset: 'm'\n"},
        {"rc VERBOSE replaces the -v count",
         {"-T", "-v", "-v"},
         "[default]\nVERBOSE 0\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // The rc VERBOSE value replaces the count from the two -v options, yet the log level
             // ends at 2. In the next row a count of 2 gives 4, so the level is two above the
             // count.
             EXPECT_EQ(o.verbose, 0);
             EXPECT_EQ(log_get_verbosity(), 2);
         }},
        {"-v count",
         {"-T", "-v", "--verbose"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             EXPECT_EQ(o.verbose, 2);
             EXPECT_EQ(log_get_verbosity(), 4);
         }},
        {"command line overrides rc",
         {"-D", "cmd", "-p", "7"},
         "[default]\nSPA_SERVER rc\nALLOW_IP 10.1.1.1\nSPA_SERVER_PORT 9\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // Command-line values win over the rc file for both the server and the port.
             EXPECT_STREQ(o.spa_server_str, "cmd");
             EXPECT_EQ(o.spa_dst_port, 7u);
         }},
        {"long option prefix",
         {"--dest", "h", "--allow", "10.0.0.1"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_STREQ(o.spa_server_str, "h"); }},
        {"other arguments ignored", {"extra", "-T", "words"}, "[default]\n", CONFIG_CONTINUE, ""},
        {"flags and texts",
         {"-T",
          "-b",
          "-B",
          "/p",
          "-C",
          "cmd",
          "-E",
          "/e",
          "-G",
          "/k",
          "--get-hmac-key",
          "/h",
          "-l",
          "--show-last",
          "--stdin",
          "-r",
          "--nat-local",
          "--nat-rand-port",
          "-N",
          "n:1",
          "--server-resolve-ipv4",
          "--use-wget-user-agent",
          "-w",
          "/w1",
          "--wget-cmd",
          "/w2",
          "-U",
          "bob",
          "-u",
          "ua",
          "--resolve-http-only",
          "--no-save-args",
          "-A",
          "tcp/22"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // Each flag or text lands in its own field. Where two options set the same field, as
             // -w and --wget-cmd do, the later one wins. --stdin makes the input descriptor 0.
             EXPECT_EQ(o.save_packet_append, 1);
             EXPECT_STREQ(o.save_packet_file, "/p");
             EXPECT_STREQ(o.server_command, "cmd");
             EXPECT_STREQ(o.args_save_file, "/e");
             EXPECT_STREQ(o.get_key_file, "/k");
             EXPECT_STREQ(o.get_hmac_key_file, "/h");
             EXPECT_EQ(o.use_hmac, 1);
             EXPECT_EQ(o.run_last, 1);
             EXPECT_EQ(o.show_last, 1);
             EXPECT_EQ(o.input_fd, 0);
             EXPECT_EQ(o.rand_port, 1);
             EXPECT_EQ(o.nat_local, 1);
             EXPECT_EQ(o.nat_rand_port, 1);
             EXPECT_STREQ(o.nat_access_str, "n:1");
             EXPECT_EQ(o.server_resolve_ipv4, 1);
             EXPECT_EQ(o.use_wget_user_agent, 1);
             EXPECT_STREQ(o.wget_bin, "/w2");
             EXPECT_STREQ(o.spoof_user, "bob");
             EXPECT_STREQ(o.http_user_agent, "ua");
             EXPECT_EQ(o.resolve_http_only, 1);
             EXPECT_EQ(o.resolve_ip_http_https, 1);
             EXPECT_EQ(o.no_save_args, 1);
             EXPECT_STREQ(o.access_str, "tcp/22");
         }},
        {"fields cut to size",
         {"-T", "-U", std::string(40, 'u')},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_EQ(std::strlen(o.spoof_user), 29u); }},
        {"destination that fills its field",
         {"-T", "-D", std::string(49, 'd')},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_EQ(std::string(o.spa_server_str), std::string(49, 'd')); }},
        {"destination never cut: a shorter name is another host",
         {"-T", "-D", std::string(50, 'd')},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "--destination value is longer than 49 characters.\n",
         [](auto &o) { EXPECT_STREQ(o.spa_server_str, ""); }},
        {"a destination option over a good rc name is still refused",
         {"--destination", std::string(60, 'd') + ".example"},
         "[default]\nSPA_SERVER ok\nALLOW_IP 10.1.1.1\n",
         CONFIG_STOP_FAILURE,
         "--destination value is longer than 49 characters.\n",
         [](auto &o) { EXPECT_STREQ(o.spa_server_str, "ok"); }},
        {"no-rc-file with -n",
         {"--no-rc-file", "-n", "web1"},
         std::nullopt,
         CONFIG_STOP_FAILURE,
         "Cannot set stanza name in --no-rc-file mode.\n"},
        {"no-rc-file with save",
         {"--no-rc-file", "--save-rc-stanza", "-n", "w"},
         std::nullopt,
         CONFIG_STOP_FAILURE,
         "Cannot save an rc stanza in --no-rc-file mode.\n"},
        {"no-rc-file with list",
         {"--no-rc-file", "--stanza-list"},
         std::nullopt,
         CONFIG_STOP_FAILURE,
         "Cannot list stanzas in --no-rc-file mode.\n"},
        {"no-home-dir without rc path",
         {"--no-home-dir", "-T"},
         std::nullopt,
         CONFIG_STOP_FAILURE,
         "Warning: in --no-home-dir mode, must set --rc-file path.\n"},
        {"bad rc line fails the call",
         {"-T"},
         "[default]\nNOPE 1\n",
         CONFIG_STOP_FAILURE,
         "Parameter error in " + rc_path() + ", line 2: var=?\n"},
        {"bad line of another stanza is harmless",
         {"-T"},
         "[default]\n[other]\nNOPE 1\nKEY_BASE64\n",
         CONFIG_CONTINUE,
         ""},
    };
    // The last rows cover several rules. A destination of 50 characters is refused rather than
    // cut, leaving the earlier value in place, whether empty or from the rc file. --no-rc-file
    // rejects stanza naming, saving and listing. A bad rc line fails the call only when it sits in
    // a stanza that is read.
    run_cases(cases);
}

// A number is refused unless it is wholly one, a packet needs a destination
// port, and an allow address must be one a packet can carry; from the command
// line and from the rc file alike.
TEST_F(ConfigInit, NumbersAndAddressesAreCheckedWhole)
{
    const std::string p = rc_path();
    const std::string fw = "--fw-timeout must be within [0-65536]\n";
    const std::string bad_ip = "Invalid allow IP specified for SPA access\n";
    auto param = [&](const std::string &var, const std::string &val) {
        return "Parameter error in " + p + ", line 2: var=" + var + ", val=" + val + "\n";
    };
    // Arguments that reach the allow-address check: a destination plus -a with the address under
    // test.
    auto allow = [](const char *ip) { return std::vector<std::string>{"-D", "h", "-a", ip}; };
    // A value that is no whole number is named as given, with the option as
    // given; only a whole number can be out of range.
    auto not_number = [](const std::string &opt, const std::string &val) {
        // A long-option prefix is named by its full option, as the --server-po and --fw rows show.
        return "[*] Invalid number for " + opt + ": '" + val + "'\n";
    };
    // In the allow rows, each of the four parts must be one to three digits worth at most 255, and
    // leading zeros as in 010 pass. The check is made on the final value after all options, since
    // a later -s or -a replaces a bad one and the call goes on. The rc rows apply the same rules
    // and report a parameter error naming the variable and value.
    std::vector<CmdCase> cases = {
        {"-f word",
         {"-T", "-f", "ten"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         not_number("-f", "ten")},
        {"-f with a unit",
         {"-T", "-f", "30s"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         not_number("-f", "30s")},
        {"-f empty", {"-T", "-f", ""}, "[default]\n", CONFIG_STOP_FAILURE, not_number("-f", "")},
        {"-f above", {"-T", "-f", "65537"}, "[default]\n", CONFIG_STOP_FAILURE, fw},
        {"--fw-timeout below", {"-T", "--fw-timeout=-1"}, "[default]\n", CONFIG_STOP_FAILURE, fw},
        {"-p word",
         {"-T", "-p", "abc"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         not_number("-p", "abc")},
        {"-p trailing letter",
         {"-T", "-p", "62x"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         not_number("-p", "62x")},
        {"-p leading blank",
         {"-T", "-p", " 22"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         not_number("-p", " 22")},
        {"-p 0",
         {"-T", "-p", "0"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         kRange + "0 out of range [(1)-(65535)]\n"},
        {"--server-port above",
         {"-T", "--server-port", "65536"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         kRange + "65536 out of range [(1)-(65535)]\n"},
        {"-S below",
         {"-T", "-S", "-1"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         kRange + "-1 out of range [(0)-(65535)]\n"},
        {"--nat-port above",
         {"-T", "--nat-port=65536"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         kRange + "65536 out of range [(0)-(65535)]\n"},
        {"a prefix is named by its option",
         {"-T", "--server-po=abc"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         not_number("--server-port", "abc")},
        {"--fw by its option",
         {"-T", "--fw=ten"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         not_number("--fw-timeout", "ten")},
        {"-p 1 and a signed port",
         {"-T", "-p", "1", "-S", "+22"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) {
             // A leading + is part of a whole number, and 1 is the lowest destination port
             // accepted.
             EXPECT_EQ(o.spa_dst_port, 1u);
             EXPECT_EQ(o.spa_src_port, 22u);
         }},
        {"-S trailing letter",
         {"-T", "-S", "5x"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         not_number("-S", "5x")},
        {"--nat-port with protocol",
         {"-T", "--nat-port", "22/tcp"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         not_number("--nat-port", "22/tcp")},
        {"--key-len trailing letter",
         {"-k", "--key-len", "16x"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid key length '16x', must be in [1-128]\n"},
        {"--hmac-key-len hex",
         {"-k", "--hmac-key-len", "0x10"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid hmac key length '0x10', must be in [1-128]\n"},
        {"--icmp-type word",
         {"-T", "--icmp-type", "a"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid icmp type 'a', must be in [0-40]\n"},
        {"--icmp-code fraction",
         {"-T", "--icmp-code", "1.5"},
         "[default]\n",
         CONFIG_STOP_FAILURE,
         "Invalid icmp code '1.5', must be in [0-15]\n"},
        {"rc FW_TIMEOUT word",
         {"-T"},
         "[default]\nFW_TIMEOUT ten\n",
         CONFIG_STOP_FAILURE,
         param("FW_TIMEOUT", "ten")},
        {"rc FW_TIMEOUT above",
         {"-T"},
         "[default]\nFW_TIMEOUT 65537\n",
         CONFIG_STOP_FAILURE,
         param("FW_TIMEOUT", "65537")},
        {"rc port trailing letter",
         {"-T"},
         "[default]\nSPA_SERVER_PORT 62x\n",
         CONFIG_STOP_FAILURE,
         param("SPA_SERVER_PORT", "62x")},
        {"rc port 0",
         {"-T"},
         "[default]\nSPA_SERVER_PORT 0\n",
         CONFIG_STOP_FAILURE,
         param("SPA_SERVER_PORT", "0")},
        {"rc source port word",
         {"-T"},
         "[default]\nSPA_SOURCE_PORT abc\n",
         CONFIG_STOP_FAILURE,
         param("SPA_SOURCE_PORT", "abc")},
        {"rc NAT port exponent",
         {"-T"},
         "[default]\nNAT_PORT 1e3\n",
         CONFIG_STOP_FAILURE,
         param("NAT_PORT", "1e3")},
        {"rc VERBOSE trailing letter",
         {"-T"},
         "[default]\nVERBOSE 3x\n",
         CONFIG_STOP_FAILURE,
         param("VERBOSE", "3x")},
        {"first octet above 255", allow("256.1.1.1"), "[default]\n", CONFIG_STOP_FAILURE, bad_ip},
        {"five octets", allow("1.2.3.4.5"), "[default]\n", CONFIG_STOP_FAILURE, bad_ip},
        {"empty octet", allow("1..2.3"), "[default]\n", CONFIG_STOP_FAILURE, bad_ip},
        {"trailing dot", allow("1.2.3.4."), "[default]\n", CONFIG_STOP_FAILURE, bad_ip},
        {"four digits", allow("1.2.3.0004"), "[default]\n", CONFIG_STOP_FAILURE, bad_ip},
        {"letters", allow("a.b.c.d"), "[default]\n", CONFIG_STOP_FAILURE, bad_ip},
        // Its first 15 characters, 100.100.100.100, would pass.
        {"cut to an address", allow("100.100.100.1001"), "[default]\n", CONFIG_STOP_FAILURE,
         bad_ip},
        {"cut argument replaced by -s",
         {"-D", "h", "-a", "100.100.100.1001", "-s"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_STREQ(o.allow_ip_str, "0.0.0.0"); }},
        {"cut argument replaced by -a",
         {"-D", "h", "-a", "100.100.100.1001", "-a", "1.2.3.4"},
         "[default]\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_STREQ(o.allow_ip_str, "1.2.3.4"); }},
        {"top octets and leading zeros", allow("255.255.255.010"), "[default]\n", CONFIG_CONTINUE,
         ""},
        {"rc octet above 255",
         {"-T"},
         "[default]\nALLOW_IP 10.1.2.300\n",
         CONFIG_STOP_FAILURE,
         param("ALLOW_IP", "10.1.2.300")},
        {"rc five octets",
         {"-T"},
         "[default]\nALLOW_IP 1.2.3.4.5\n",
         CONFIG_STOP_FAILURE,
         param("ALLOW_IP", "1.2.3.4.5")},
        {"rc cut to an address",
         {"-T"},
         "[default]\nALLOW_IP 100.100.100.1001\n",
         CONFIG_STOP_FAILURE,
         param("ALLOW_IP", "100.100.100.1001")},
        {"rc address",
         {"-D", "h"},
         "[default]\nALLOW_IP 192.168.1.255\n",
         CONFIG_CONTINUE,
         "",
         [](auto &o) { EXPECT_STREQ(o.allow_ip_str, "192.168.1.255"); }},
    };
    // Every number option in both forms, the value as a separate word and
    // after '=': what is no whole number (a sign and digits, nothing else).
    const char *const number_options[][2] = {
        {"-p", "--server-port"},
        {"-S", "--source-port"},
        {"-f", "--fw-timeout"},
        {nullptr, "--nat-port"},
    };
    // For each number option, ten values that are no whole number are tried in every form: the
    // short option with a separate word, the long option with a separate word, and the long option
    // with =. That gives 3 x 10 x 3 + 10 x 2 = 110 refusals, plus one accepted +5 row per option.
    for (const auto &names : number_options) {
        // Words, trailing letters, the empty text, a lone sign, two signs, a trailing blank, hex
        // and exponent forms: none is a sign and digits alone.
        for (const char *val : {"abc", "5x", "ten", "", "-", "+", "+-5", "5 ", "0x10", "1e3"}) {
            // --nat-port has no short form, so its null entry skips this row.
            if (names[0] != nullptr)
                cases.push_back({names[0],
                                 {"-T", names[0], val},
                                 "[default]\n",
                                 CONFIG_STOP_FAILURE,
                                 not_number(names[0], val)});
            cases.push_back({names[1],
                             {"-T", names[1], val},
                             "[default]\n",
                             CONFIG_STOP_FAILURE,
                             not_number(names[1], val)});
            // A value after = must be refused just like a separate word, including the empty
            // value.
            cases.push_back({names[1],
                             {"-T", std::string(names[1]) + "=" + val},
                             "[default]\n",
                             CONFIG_STOP_FAILURE,
                             not_number(names[1], val)});
        }
        // A sign is part of a whole number.
        cases.push_back(
            {names[1], {"-T", std::string(names[1]) + "=+5"}, "[default]\n", CONFIG_CONTINUE, ""});
    }
    run_cases(cases);
}

TEST_F(ConfigInit, DefaultsOfANewRecord)
{
    OptionsHolder opts;
    // The record is filled with 0x5a bytes, so each default checked below must have been written
    // by config_init rather than left over from a zeroed record.
    std::memset(opts.get(), 0x5a, sizeof(client_options));
    opts->resolve_url = nullptr;
    opts->wget_bin = nullptr;
    write_file(rc_path(), "[default]\n");
    auto r = run({"-T"}, opts.get());
    ASSERT_EQ(r.status, CONFIG_CONTINUE);
    // With neither the command line nor the rc file setting them, the destination port is 62201
    // and fw_timeout and input_fd are -1.
    EXPECT_EQ(opts->spa_dst_port, 62201u);
    EXPECT_EQ(opts->fw_timeout, -1);
    EXPECT_EQ(opts->input_fd, -1);
    EXPECT_EQ(opts->test, 1);
    EXPECT_STREQ(opts->key, "");
    EXPECT_EQ(opts->verbose, 0);
    EXPECT_EQ(opts->spa_proto, 0);
}

TEST_F(ConfigInit, NoRcFileReadsAndCreatesNothing)
{
    OptionsHolder opts;
    // With --no-rc-file, nothing is printed on stdout and no rc file appears in the temporary
    // home.
    auto r = run({"--no-rc-file", "-T"}, opts.get());
    EXPECT_EQ(r.status, CONFIG_CONTINUE);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(rc_path()));
}

TEST_F(ConfigInit, MissingRcFileIsCreatedThenNamedStanzaNotFound)
{
    OptionsHolder opts;
    // Without an rc file, a new one is created and announced on stdout before the named stanza is
    // looked up, so -n on a fresh home still fails. Where the file system has modes, the new file
    // is readable and writable by its owner only.
    auto r = run({"-n", "web1"}, opts.get());
    EXPECT_EQ(r.status, CONFIG_STOP_FAILURE);
    EXPECT_EQ(r.out, "[*] Creating initial rc file: " + rc_path() + ".\n");
    EXPECT_EQ(r.err, "Named configuration stanza: [web1] was not found.\n");
    if (has_file_modes()) {
        EXPECT_EQ(file_mode(rc_path()), 0600u);
    }
}

TEST_F(ConfigInit, NoHomeDirectoryIsFatal)
{
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    OptionsHolder opts;
    // With neither HOME nor USERPROFILE set, the default rc path cannot be formed, and the call
    // fails with the two-line warning.
    auto r = run({"-T"}, opts.get());
    EXPECT_EQ(r.status, CONFIG_STOP_FAILURE);
    EXPECT_EQ(r.err, "Warning: Unable to determine HOME directory.\n"
                     " No .ziradova file processed.\n");
    // An explicit path needs no home directory.
    OptionsHolder opts2;
    write_file(home_ + "/rc", "[default]\n");
    r = run({"-T", "--rc-file", home_ + "/rc"}, opts2.get());
    EXPECT_EQ(r.status, CONFIG_CONTINUE);
}

// The parser's state is process-wide: every call must start from scratch,
// and a second fill of the same record forgets the first.
TEST_F(ConfigInit, RepeatedCallsAreIndependent)
{
    write_file(rc_path(), "[default]\n");
    OptionsHolder opts;
    auto r = run({"-D", "h", "-a", "1.2.3.4", "-v", "--resolve-url", "http://u/", "--key-rijndael",
                  "sekrit"},
                 opts.get());
    ASSERT_EQ(r.status, CONFIG_CONTINUE);
    // The second call, with only -T, must find the destination, verbosity, resolve URL and key
    // from the first call back at their defaults.
    r = run({"-T"}, opts.get());
    ASSERT_EQ(r.status, CONFIG_CONTINUE);
    EXPECT_STREQ(opts->spa_server_str, "");
    EXPECT_EQ(opts->verbose, 0);
    EXPECT_EQ(opts->resolve_url, nullptr);
    EXPECT_STREQ(opts->key, "");
    // A failure part-way through a vector does not leak into the next call.
    r = run({"-T", "-p", "99999", "-D", "x"}, opts.get());
    // Whatever the failed call stored, the next one starts over: it takes the destination y and
    // the default port 62201.
    ASSERT_EQ(r.status, CONFIG_STOP_FAILURE);
    r = run({"-D", "y", "-a", "1.2.3.4"}, opts.get());
    ASSERT_EQ(r.status, CONFIG_CONTINUE);
    EXPECT_STREQ(opts->spa_server_str, "y");
    EXPECT_EQ(opts->spa_dst_port, 62201u);
}

// The replay of an empty saved line hands over no words at all.
TEST_F(ConfigInit, EmptyVectorNeedsADestination)
{
    write_file(rc_path(), "[default]\n");
    OptionsHolder opts;
    // argc is 0 and argv holds only the terminating null; without -T, the destination check is the
    // first to fail.
    char *argv[] = {nullptr};
    // FdCapture reads descriptor 2 itself, so it catches what the C code writes to stderr.
    FdCapture err(2);
    EXPECT_EQ(config_init(opts.get(), 0, argv), CONFIG_STOP_FAILURE);
    EXPECT_EQ(err.stop(), "Must use --destination unless --test mode is used\n");
}

} // namespace
