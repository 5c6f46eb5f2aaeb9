// Reading the rc file: line syntax, value rules, errors, template, list.
#include <chrono>
#include <cstring>
#include <iostream>
#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#endif
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "log_msg.h"
#include "sized_files.h"
#include "test_support.h"
#ifndef _WIN32
#include "file_kinds.h"
#include "skipped_row.h"
#endif

namespace {

// is_rc_param takes the first word, after any leading blanks, as the name and the next word as the
// value. The name is cut at its last colon: "KEY_BASE64:" gives "KEY_BASE64" and "A:B:C" gives
// "A:B". The value ends at a blank or '#', and a trailing CR is dropped. With no value left, as
// after "KEY_BASE64 # comment", the return is 0, yet name and value are still filled.
TEST(IsRcParam, SplitsNameAndValue)
{
    struct {
        const char *line;
        int rv;
        const char *name;
        const char *val;
    } cases[] = {
        {"SPA_SERVER host1\n", 1, "SPA_SERVER", "host1"},
        {"SPA_SERVER_PORT 62201 ; comment\n", 1, "SPA_SERVER_PORT", "62201"},
        {"HTTP_USER_AGENT My Agent\n", 1, "HTTP_USER_AGENT", "My"},
        {"KEY_BASE64: QUJD\n", 1, "KEY_BASE64", "QUJD"},
        {"A:B:C value\n", 1, "A:B", "value"},
        {"ACCESS\ttcp/22#c\n", 1, "ACCESS", "tcp/22"},
        {"   #  note\n", 1, "#", "note"},
        {"NAME value\r\n", 1, "NAME", "value"},
        {"KEY_BASE64 # comment\n", 0, "KEY_BASE64", ""},
        {"KEY_BASE64;x\n", 0, "KEY_BASE64;x", ""},
        {"SPA_SERVER\n", 0, "SPA_SERVER", ""},
        {"[web1\n", 0, "[web1", ""},
    };
    for (const auto &c : cases) {
        rc_param p;
        EXPECT_EQ(is_rc_param(c.line, &p), c.rv) << c.line;
        EXPECT_STREQ(p.name, c.name) << c.line;
        EXPECT_STREQ(p.val, c.val) << c.line;
    }
}

// The line carries a key joined to its name, and is_rc_param rejects it without writing anything
// to either stream.
TEST(IsRcParam, MalformedLineLogsNothingOfItsContent)
{
    rc_param p;
    FdCapture err(2);
    FdCapture out(1);
    EXPECT_EQ(is_rc_param("KEY_BASE64:secretsecret\n", &p), 0);
    EXPECT_EQ(out.stop(), "");
    EXPECT_EQ(err.stop(), "");
}

// Digits alone are seconds, and a following m, h or d in either case multiplies them: 5m is 300
// and 2H is 7200. Only the first unit letter counts, so "1h30m" is 3600; an unknown letter leaves
// the digits as seconds, and a leading '-' is dropped. The text must start with a digit. The bound
// of 65536 applies to the number before the unit, since "1d" gives 86400 while "65537" is refused.
TEST(ParseTimeOffset, UnitsDigitsAndLimits)
{
    struct {
        const char *text;
        int rv;
        int secs;
    } cases[] = {
        {"90", 1, 90},  {"5m", 1, 300},      {"2H", 1, 7200},    {"1d", 1, 86400},
        {"-30", 1, 30}, {"1h30m", 1, 3600},  {"1x", 1, 1},       {"m5", 0, 0},
        {"m", 0, 0},    {"123456789", 0, 0}, {"65537", 0, 0},    {"65536", 1, 65536},
        {"", 0, 0},     {"12345678", 0, 0},  {"00000009", 1, 9},
    };
    for (const auto &c : cases) {
        // Preset so the rows show that a failed parse leaves the output untouched.
        int secs = -7;
        EXPECT_EQ(parse_time_offset(c.text, &secs), c.rv) << c.text;
        EXPECT_EQ(secs, c.rv ? c.secs : -7) << c.text;
    }
}

// Each routine cuts characters off the end but never the first one: "\\" stays, and four blanks
// become one. chop_whitespace leaves a string made only of whitespace as it was, whereas
// chop_spaces still cuts such a string down to one character.
TEST(ChopRoutines, NeverTouchTheFirstCharacter)
{
    struct {
        const char *in;
        void (*fn)(char *);
        const char *out;
    } cases[] = {
        {"dir\\", [](char *s) { chop_char(s, '\\'); }, "dir"},
        {"\\", [](char *s) { chop_char(s, '\\'); }, "\\"},
        {"ab\n", chop_newline, "ab"},
        {"ab  ", chop_spaces, "ab"},
        {"    ", chop_spaces, " "},
        {"ab \t\r\n", chop_whitespace, "ab"},
        {" \t ", chop_whitespace, " \t "},
        {"\t", chop_whitespace, "\t"},
    };
    for (const auto &c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        c.fn(buf);
        EXPECT_STREQ(buf, c.out);
    }
    // chop_whitespace must accept a null pointer; the test needs only that the call returns.
    chop_whitespace(nullptr);
}

class RcRead : public TempHomeTest {
protected:
    // Reads `stanza` from an rc file holding `text`; returns the status.
    int read_stanza(const std::string &text, const char *stanza, client_options *opts,
                    std::string *err = nullptr, std::string *out = nullptr)
    {
        write_file(rc_path(), text);
        // Capturing starts before the call, so everything process_rc_section prints, error lines
        // and debug lines alike, ends up in the strings handed back.
        FdCapture o(1);
        FdCapture e(2);
        int rv = process_rc_section(stanza, opts);
        std::string errs = e.stop();
        std::string outs = o.stop();
        if (err)
            *err = errs;
        if (out)
            *out = outs;
        return rv;
    }
};

// Each row is read as the default stanza after a "[default]" header and is checked by its lambda.
// The rows show that a value is one word and that a later line for the same name wins. A flag
// takes only Y or y: "yes" leaves USE_HMAC at 0 without an error, and a later N does not clear an
// earlier Y.
TEST_F(RcRead, LinesIntoOptions)
{
    using check = std::function<void(client_options &)>;
    struct {
        const char *lines;
        check expect;
    } cases[] = {
        {"SPA_SERVER_PORT 62201 ; c\n", [](auto &o) { EXPECT_EQ(o.spa_dst_port, 62201u); }},
        {"SPA_SOURCE_PORT 0\n", [](auto &o) { EXPECT_EQ(o.spa_src_port, 0u); }},
        {"HTTP_USER_AGENT My Agent\n", [](auto &o) { EXPECT_STREQ(o.http_user_agent, "My"); }},
        {"KEY_BASE64: QUJD\n",
         [](auto &o) {
             // A Base64 encryption key on its own leaves use_hmac at 0; only the HMAC key names
             // further down switch it on.
             EXPECT_STREQ(o.key_base64, "QUJD");
             EXPECT_EQ(o.have_base64_key, 1);
             EXPECT_EQ(o.use_hmac, 0);
         }},
        {"  SPA_SERVER host2\n", [](auto &o) { EXPECT_STREQ(o.spa_server_str, "host2"); }},
        {"#SPA_SERVER host3\n;SPA_SERVER host4\n\n\r\n",
         [](auto &o) { EXPECT_STREQ(o.spa_server_str, ""); }},
        {"SPA_SERVER a\nSPA_SERVER b\n", [](auto &o) { EXPECT_STREQ(o.spa_server_str, "b"); }},
        {"USE_HMAC y\n", [](auto &o) { EXPECT_EQ(o.use_hmac, 1); }},
        {"USE_HMAC yes\n", [](auto &o) { EXPECT_EQ(o.use_hmac, 0); }},
        {"USE_HMAC Y\nUSE_HMAC N\n", [](auto &o) { EXPECT_EQ(o.use_hmac, 1); }},
        {"ALLOW_IP source\n", [](auto &o) { EXPECT_STREQ(o.allow_ip_str, "0.0.0.0"); }},
        {"ALLOW_IP RESOLVE\n",
         [](auto &o) {
             // RESOLVE in any case turns on resolving instead of giving an address. A later
             // address turns it off again, and "source" becomes 0.0.0.0.
             EXPECT_EQ(o.resolve_ip_http_https, 1);
             EXPECT_STREQ(o.allow_ip_str, "");
         }},
        {"ALLOW_IP resolve\nALLOW_IP 10.0.0.1\n",
         [](auto &o) {
             EXPECT_EQ(o.resolve_ip_http_https, 0);
             EXPECT_STREQ(o.allow_ip_str, "10.0.0.1");
         }},
        {"TIME_OFFSET -5m\nTIME_OFFSET 5m\n",
         [](auto &o) {
             // The sign picks the field: "-5m" fills the minus offset and "5m" the plus one, each
             // with 300 seconds.
             EXPECT_EQ(o.time_offset_minus, 300);
             EXPECT_EQ(o.time_offset_plus, 300);
         }},
        {"VERBOSE Y\n",
         [](auto &o) {
             EXPECT_EQ(o.verbose, 1);
             // The logger's verbosity ends up two above the option: 1 gives 3 here, and 4 gives 6
             // below.
             EXPECT_EQ(log_get_verbosity(), 3);
         }},
        {"VERBOSE 4\n",
         [](auto &o) {
             EXPECT_EQ(o.verbose, 4);
             EXPECT_EQ(log_get_verbosity(), 6);
         }},
        {"FW_TIMEOUT 65536\n", [](auto &o) { EXPECT_EQ(o.fw_timeout, 65536); }},
        {"SPOOF_USER 0123456789012345678901234567890123456789\n",
         [](auto &o) { EXPECT_STREQ(o.spoof_user, "01234567890123456789012345678"); }},
        {"SPA_SERVER 0123456789012345678901234567890123456789012345678\n",
         [](auto &o) {
             // 49 characters is the most SPA_SERVER keeps whole; 50 cause an error in the errors
             // test below.
             EXPECT_STREQ(o.spa_server_str, "0123456789012345678901234567890123456789012345678");
         }},
        {"GPG_HOMEDIR C:\\gnupg\\\n", [](auto &o) { EXPECT_STREQ(o.gpg_home_dir, "C:\\gnupg\\"); }},
        {"RESOLVE_URL http://a/\nRESOLVE_URL http://b/\n",
         [](auto &o) { EXPECT_STREQ(o.resolve_url, "http://b/"); }},
        {"WGET_CMD /bin/a\nWGET_CMD /bin/b\n", [](auto &o) { EXPECT_STREQ(o.wget_bin, "/bin/b"); }},
        {"GPG_SIGNING_PW_BASE64 QUJD\n",
         [](auto &o) {
             // The GPG signing password fills the same fields as the encryption key: its Base64
             // form goes to the Base64 key, and its plain form goes to the key.
             EXPECT_STREQ(o.key_base64, "QUJD");
             EXPECT_EQ(o.have_base64_key, 1);
         }},
        {"GPG_SIGNING_PW pw\n",
         [](auto &o) {
             EXPECT_STREQ(o.key, "pw");
             EXPECT_EQ(o.have_key, 1);
         }},
        {"HMAC_KEY_BASE64 QUJD\n",
         [](auto &o) {
             EXPECT_STREQ(o.hmac_key_base64, "QUJD");
             EXPECT_EQ(o.have_hmac_base64_key, 1);
             EXPECT_EQ(o.use_hmac, 1);
         }},
        {"HMAC_KEY k\n",
         [](auto &o) {
             EXPECT_STREQ(o.hmac_key, "k");
             EXPECT_EQ(o.have_hmac_key, 1);
             EXPECT_EQ(o.use_hmac, 1);
         }},
        {"HMAC_DIGEST_TYPE SHA384\n",
         [](auto &o) {
             // SHA384 is 4 in the digest name table. Setting the HMAC digest on its own does not
             // switch HMAC on.
             EXPECT_EQ(o.hmac_type, 4);
             EXPECT_EQ(o.use_hmac, 0);
         }},
        {"DIGEST_TYPE sha3_512\nENCRYPTION_MODE ctr\nSPA_SERVER_PROTO TCPRAW\n",
         [](auto &o) {
             // 7, 6 and 3 are the values the name tables give sha3_512, ctr and tcpraw.
             EXPECT_EQ(o.digest_type, 7);
             EXPECT_EQ(o.encryption_mode, 6);
             EXPECT_EQ(o.spa_proto, 3);
         }},
        {"RESOLVE_HTTP_ONLY Y\n",
         [](auto &o) {
             // RESOLVE_HTTP_ONLY sets only its own flag and not resolve_ip_http_https, which
             // RESOLVE_IP_HTTP and RESOLVE_IP_HTTPS set instead. The last row checks the same
             // separation from the other side.
             EXPECT_EQ(o.resolve_http_only, 1);
             EXPECT_EQ(o.resolve_ip_http_https, 0);
         }},
        {"RESOLVE_IP_HTTP Y\n", [](auto &o) { EXPECT_EQ(o.resolve_ip_http_https, 1); }},
        {"NAT_PORT 65535\nNAT_LOCAL y\nNAT_RAND_PORT Y\nNO_SAVE_ARGS Y\n",
         [](auto &o) {
             EXPECT_EQ(o.nat_port, 65535);
             EXPECT_EQ(o.nat_local, 1);
             EXPECT_EQ(o.nat_rand_port, 1);
             EXPECT_EQ(o.no_save_args, 1);
         }},
        {"KEY_FILE /k\nHMAC_KEY_FILE /h\nNAT_ACCESS 1.2.3.4,22\n",
         [](auto &o) {
             EXPECT_STREQ(o.get_key_file, "/k");
             EXPECT_STREQ(o.get_hmac_key_file, "/h");
             EXPECT_STREQ(o.nat_access_str, "1.2.3.4,22");
         }},
        {"KEY k\n",
         [](auto &o) {
             // KEY sets only the encryption key; no HMAC field changes.
             EXPECT_STREQ(o.key, "k");
             EXPECT_EQ(o.have_key, 1);
             EXPECT_EQ(o.have_hmac_key, 0);
             EXPECT_EQ(o.use_hmac, 0);
         }},
        {"USE_GPG Y\nGPG_RECIPIENT r\nGPG_SIGNER s\nGPG_EXE /bin/gpg\n",
         [](auto &o) {
             // USE_GPG and USE_GPG_AGENT are separate flags: each row sets one of them and leaves
             // the other at 0.
             EXPECT_EQ(o.use_gpg, 1);
             EXPECT_EQ(o.use_gpg_agent, 0);
             EXPECT_STREQ(o.gpg_recipient, "r");
             EXPECT_STREQ(o.gpg_signer, "s");
             EXPECT_STREQ(o.gpg_exe, "/bin/gpg");
         }},
        {"USE_GPG_AGENT y\nGPG_NO_SIGNING_PW Y\n",
         [](auto &o) {
             EXPECT_EQ(o.use_gpg, 0);
             EXPECT_EQ(o.use_gpg_agent, 1);
             EXPECT_EQ(o.gpg_no_signing_pw, 1);
         }},
        {"SPOOF_SOURCE_IP 10.0.0.9\nACCESS tcp/22\nRAND_PORT Y\n",
         [](auto &o) {
             EXPECT_STREQ(o.spoof_ip_src_str, "10.0.0.9");
             EXPECT_STREQ(o.access_str, "tcp/22");
             EXPECT_EQ(o.rand_port, 1);
         }},
        {"USE_WGET_USER_AGENT Y\nSERVER_RESOLVE_IPV4 Y\nRESOLVE_IP_HTTPS Y\n",
         [](auto &o) {
             EXPECT_EQ(o.use_wget_user_agent, 1);
             EXPECT_EQ(o.server_resolve_ipv4, 1);
             EXPECT_EQ(o.resolve_ip_http_https, 1);
             EXPECT_EQ(o.resolve_http_only, 0);
         }},
    };
    // Each row gets fresh options and a reset logger, so neither fields nor the verbosity set by
    // VERBOSE carry over into the next row.
    for (const auto &c : cases) {
        OptionsHolder opts;
        log_new();
        std::string err;
        ASSERT_EQ(read_stanza(std::string("[default]\n") + c.lines, "default", opts.get(), &err), 0)
            << c.lines << err;
        c.expect(*opts.get());
    }
}

// A header matches the stanza name in any case, after leading blanks, and with any text after its
// ']'; blanks inside the brackets prevent a match. Lines before any header and lines of other
// stanzas, even malformed ones, are skipped without error. A stanza that appears twice takes its
// later values.
TEST_F(RcRead, HeadersAndStanzaOrder)
{
    struct {
        const char *text;
        const char *stanza;
        const char *server;
        int got;
    } cases[] = {
        {"[Default]\nSPA_SERVER d\n", "default", "d", 0},
        {"[ web1 ]\nSPA_SERVER w\n", "web1", "", 0},
        {"[web1] trailing text\nSPA_SERVER w\n", "web1", "w", 1},
        {"  [WEB1]\nSPA_SERVER w\n", "web1", "w", 1},
        {"SPA_SERVER before\n[web1]\n", "web1", "", 1},
        {"[web1]\nSPA_SERVER a\n[other]\nSPA_SERVER o\n[web1]\nSPA_SERVER b\n", "web1", "b", 1},
        {"[other]\n   # note\nbogus line\n[web1]\nSPA_SERVER w\n", "web1", "w", 1},
    };
    for (const auto &c : cases) {
        OptionsHolder opts;
        // got_named_stanza reports whether the stanza named here was found. The first row reads
        // only default, so it stays 0 there.
        std::strcpy(opts->use_rc_stanza, "web1");
        std::string err;
        EXPECT_EQ(read_stanza(c.text, c.stanza, opts.get(), &err), 0) << c.text << err;
        EXPECT_STREQ(opts->spa_server_str, c.server) << c.text;
        EXPECT_EQ(opts->got_named_stanza, c.got) << c.text;
    }
}

TEST_F(RcRead, ErrorsNameFileLineAndVariableButNeverKeys)
{
    const std::string p = rc_path();
    // The messages of a bad line: line 2 unless given (the header is line 1).
    auto invalid = [&](const std::string &var, int line = 2) {
        // "*Invalid entry" reports a line that has a name but no value; "Parameter error" below
        // reports a line whose name or value is refused.
        return "*Invalid entry in '" + p + "', line " + std::to_string(line) + ": var=" + var +
               "\n";
    };
    auto bad = [&](const std::string &var, const std::string &val = "", int line = 2) {
        // The value part appears only when a value is given, so a line for a key option reports
        // its name alone.
        return "Parameter error in " + p + ", line " + std::to_string(line) + ": var=" + var +
               (val.empty() ? "" : ", val=" + val) + "\n";
    };
    auto too_long = [&](int line) {
        // 1023 characters is the most a line may hold: "KEY_BASE64 " plus 1013 letters makes 1024
        // and trips the limit.
        return "Parameter error in " + p + ", line " + std::to_string(line) +
               ": line longer than 1023 characters\n";
    };
    // Error lines show a name only as far as a variable name can go: a word
    // that runs on into a value ends there. What is left shows only when it
    // is a variable name in any case or, from six characters on, one
    // mistyped by two letters at most; any other word may be a key or a
    // piece of one and shows as "?".
    struct {
        std::string lines;
        std::string err;
    } cases[] = {
        {"   # note\n", bad("#")},
        {"   #note\n", invalid("#")},
        {"KEY_BASE64 wTp2dLj1U2sQ9xAb\n3kLq7Zr0PmNcVt5YhGdE\n", invalid("?", 3)},
        {"KEY_BASE64 wTp2dLj1U2sQ9xAb\n3kLq7Zr0PmNc Vt5YhGdE\n", bad("?", "", 3)},
        {"HMAC_KEY_BASE64 wTp2dLj1U2sQ9xAb\n3kLq7Zr0PmNc=Vt5Y hGdE\n", bad("?", "", 3)},
        {"SPA_SERVR host\n", bad("SPA_SERVR")},
        {"Spa_Server host\n", bad("Spa_Server")},
        {"Key_Base64=wTp2dLj1U2sQ9xAb\n", invalid("Key_Base64")},
        {"Spa_Servr host\n", bad("Spa_Servr")},
        {"spa_servr host\n", bad("spa_servr")},
        {"SPA_SERVERR host\n", bad("SPA_SERVERR")},
        {"SPASERVER host\n", bad("SPASERVER")},
        {"SPA_SERVRE host\n", bad("SPA_SERVRE")},
        {"ALOW_IP 10.0.0.1\n", bad("ALOW_IP")},
        {"HMAC_KEYS topsecret\n", bad("HMAC_KEYS")},
        {"SPA_SRVRX host\n", bad("?")},
        {"SPA_SERVER_PROTOCOL udp\n", bad("?")},
        {"ACCES tcp/22\n", bad("?")},
        {"deadbeef00112233445566778899aabb\n", invalid("?")},
        {"DEADBEEF00112233445566778899AABB\n", invalid("?")},
        {"correcthorsebatterystaple\n", invalid("?")},
        {"correcthorsebatterystaple 1\n", bad("?")},
        {"20240101 host\n", bad("?")},
        {"  ;x host\n", bad("?")},
        {"KEY_BASE64 # c\n", invalid("KEY_BASE64")},
        {"KEY_BASE64:topsecret\n", invalid("KEY_BASE64")},
        {"KEY_BASE64=secretc2VjcmV0\n", invalid("KEY_BASE64")},
        {"HMAC_KEY=secret;x\n", invalid("HMAC_KEY")},
        {"KEY=topsecret # c\n", invalid("KEY")},
        {"KEY_BASE64=secretc2Vj more\n", bad("KEY_BASE64")},
        {"HMAC_KEY:top:secret more\n", bad("HMAC_KEY")},
        {"GPG_SIGNING_PW,secret more\n", bad("GPG_SIGNING_PW")},
        {"[web1\n", invalid("?")},
        {"SPA_SERVER " + std::string(50, 's') + "\n",
         "SPA_SERVER value is longer than 49 characters.\n" +
             bad("SPA_SERVER", std::string(50, 's'))},
        {"KEY_BASE64 " + std::string(1013, 'A') + "\n", too_long(2)},
        {"KEY secret" + std::string(2000, 'k') + "\nVERBOSE 9\n",
         too_long(2) + bad("VERBOSE", "9", 3)},
        {"spa_server host\n", bad("spa_server")},
        {"KEYY topsecret\n", bad("?")},
        {"ALLOW_IP 10.0.0\n", bad("ALLOW_IP", "10.0.0")},
        {"FW_TIMEOUT 65537\n", bad("FW_TIMEOUT", "65537")},
        {"SPA_SERVER_PORT 65536\n", bad("SPA_SERVER_PORT", "65536")},
        {"VERBOSE 5\n", bad("VERBOSE", "5")},
        {"DIGEST_TYPE sha999\n", bad("DIGEST_TYPE", "sha999")},
        {"ENCRYPTION_MODE pcbc\n", bad("ENCRYPTION_MODE", "pcbc")},
        {"KEY_BASE64 top-secret\n",
         "KEY_BASE64 value does not look like Base64-encoded data.\n" + bad("KEY_BASE64")},
        {"HMAC_KEY_BASE64 top_secret\n",
         "HMAC_KEY_BASE64 value does not look like Base64-encoded data.\n" +
             bad("HMAC_KEY_BASE64")},
        {"HMAC_DIGEST_TYPE sha999\n", "HMAC_DIGEST_TYPE argument 'sha999' must be one of "
                                      "{md5,sha1,sha256,sha384,sha512,sha3_256,sha3_512}\n" +
                                          bad("HMAC_DIGEST_TYPE", "sha999")},
        {"TIME_OFFSET -m5\n", "TIME_OFFSET argument 'm5' invalid.\n" + bad("TIME_OFFSET", "-m5")},
        {"# c\nVERBOSE 9\nSPA_SERVER ok\nNAT_PORT -1\n",
         bad("VERBOSE", "9", 3) + bad("NAT_PORT", "-1", 5)},
    };
    for (const auto &c : cases) {
        OptionsHolder opts;
        log_new();
        // The debug lines name the words they parse: no more of them than
        // the error lines show.
        log_set_verbosity(LOG_VERBOSITY_DEBUG);
        std::string err, out;
        // Every row must make the read fail with status 1.
        EXPECT_EQ(
            read_stanza(std::string("[default]\n") + c.lines, "default", opts.get(), &err, &out), 1)
            << c.lines;
        // Reset so the debug verbosity does not carry into the next row or test.
        log_new();
        EXPECT_EQ(err, c.err) << c.lines;
        // Both captured streams are searched for fragments of every key and key-like word used in
        // the rows.
        for (const std::string &text : {err, out}) {
            for (const char *piece :
                 {"secret", "c2Vj", "3kLq7Zr0PmNc", "deadbeef", "DEADBEEF", "horse"})
                EXPECT_EQ(text.find(piece), std::string::npos) << c.lines << text;
        }
        // A reported name is never empty: a name that cannot be shown becomes "?" rather than
        // nothing.
        EXPECT_EQ(err.find("var=\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("var=,"), std::string::npos) << err;
    }
}

// A line longer than the 1024-byte buffer is one line: its tail never
// becomes a line of its own, neither a variable nor a header.
TEST_F(RcRead, LongLinesAreNeverSplit)
{
    // Pads `head` with blanks so that `tail` starts at character 1024.
    auto past_buffer = [](const std::string &head, const std::string &tail) {
        // With "SPOOF_USER bob", which is 14 characters, 1009 blanks follow, so the text is 1023
        // characters long and the tail begins at the 1024th.
        return head + std::string(1023 - head.size(), ' ') + tail;
    };
    const std::string p = rc_path();
    const std::string too_long =
        "Parameter error in " + p + ", line 3: line longer than 1023 characters\n";
    // A long line inside a comment, or inside a stanza that is not being read, raises no error,
    // yet its tail is still not a header, so the SPA_SERVER line after it stays with the stanza
    // before. A too-long line in the stanza being read gives status 1 but leaves "good" in place.
    struct {
        const char *what;
        std::string text;
        int rv;
        const char *server;
        std::string err;
    } cases[] = {
        {"a variable line's tail is no second variable",
         "[web1]\nSPA_SERVER good\n" + past_buffer("SPOOF_USER bob", "SPA_SERVER evil\n"), 1,
         "good", too_long},
        {"text of exactly 1023 characters still fits",
         "[web1]\nSPA_SERVER good\n" + past_buffer("SPOOF_USER bob", "\n"), 0, "good", ""},
        {"one character more does not",
         "[web1]\nSPA_SERVER good\n" + past_buffer("SPOOF_USER bob", "x\n"), 1, "good", too_long},
        {"a long line that ends the file without a newline",
         "[web1]\nSPA_SERVER good\n" + past_buffer("SPOOF_USER bob", "SPA_SERVER evil"), 1, "good",
         too_long},
        {"a comment's tail is no header",
         "[web1]\nSPA_SERVER good\n[other]\n" + past_buffer("#", "[web1]\n") + "SPA_SERVER evil\n",
         0, "good", ""},
        {"another stanza's long line is skipped whole",
         "[other]\n" + past_buffer("ACCESS tcp/1", "[web1]\n") + "SPA_SERVER evil\n", 0, "", ""},
        {"a header with long text after its bracket is still a header",
         "[default]\n" + past_buffer("[web1] note", "more\n") + "SPA_SERVER good\n", 0, "good", ""},
    };
    for (const auto &c : cases) {
        OptionsHolder opts;
        log_new();
        std::string err;
        EXPECT_EQ(read_stanza(c.text, "web1", opts.get(), &err), c.rv) << c.what;
        EXPECT_STREQ(opts->spa_server_str, c.server) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }

    // The stanza list reads lines the same way.
    write_file(rc_path(), "[web1]\n" + past_buffer("# note", "[hidden]\n") + "[web2]\n");
    OptionsHolder opts;
    auto r = run({"--stanza-list"}, opts.get());
    EXPECT_EQ(r.status, CONFIG_STOP_SUCCESS);
    EXPECT_EQ(r.out, "The following stanzas are configured in " + p + " :\n - web1\n - web2\n");
}

// The end-of-file mark that DOS editors append, 0x1A as the file's last
// byte, ends the text on every build: the last line is whole without it, and
// it is no line of its own. Anywhere else it is a byte of its line.
TEST_F(RcRead, EndOfFileMarkAfterTheLastLineIsNoLine)
{
    const std::string p = rc_path();
    const std::string invalid_3 = "*Invalid entry in '" + p + "', line 3: var=?\n";
    // Only the single last byte is dropped. Of two marks, the first becomes a line; a mark before
    // a newline becomes a line; and a mark inside the last line, before its newline, stays in the
    // value.
    struct {
        const char *what;
        std::string text;
        int rv;
        std::string server;
        std::string err;
        std::string listed;
    } cases[] = {
        {"after the last newline", "[web1]\nSPA_SERVER a\n\x1a", 0, "a", "", " - web1\n"},
        {"after a CR LF", "[web1]\r\nSPA_SERVER a\r\n\x1a", 0, "a", "", " - web1\n"},
        {"right after the last line's text", "[web1]\nSPA_SERVER a\x1a", 0, "a", "", " - web1\n"},
        {"after a header", "[web1]\n[web2]\x1a", 0, "", "", " - web1\n - web2\n"},
        {"the whole file", "\x1a", 0, "", "", ""},
        {"only the last of two is the mark", "[web1]\nSPA_SERVER a\n\x1a\x1a", 1, "a", invalid_3,
         " - web1\n"},
        {"a line of its own before a newline", "[web1]\nSPA_SERVER a\n\x1a\n", 1, "a", invalid_3,
         " - web1\n"},
        {"inside the last line", "[web1]\nSPA_SERVER a\x1a\n", 0, "a\x1a", "", " - web1\n"},
    };
    for (const auto &c : cases) {
        OptionsHolder opts;
        std::strcpy(opts->use_rc_stanza, "web1");
        std::string err;
        EXPECT_EQ(read_stanza(c.text, "web1", opts.get(), &err), c.rv) << c.what;
        EXPECT_EQ(opts->spa_server_str, c.server) << c.what;
        EXPECT_EQ(err, c.err) << c.what;

        // The stanza list reads the same file and must see the same lines, so a header just before
        // the mark is still listed.
        OptionsHolder list;
        auto l = run({"--stanza-list"}, list.get());
        EXPECT_EQ(l.status, CONFIG_STOP_SUCCESS) << c.what;
        EXPECT_EQ(l.out, "The following stanzas are configured in " + p + " :\n" + c.listed)
            << c.what;
    }
}

// A line without a value stops the read right there, so the "SPA_SERVER b" after the bare
// KEY_BASE64 is never taken. A bad value is reported but reading goes on, so the second file still
// gives "b". Both reads return 1.
TEST_F(RcRead, MalformedLineStopsAtOnceBadValuesAfterTheWholeFile)
{
    OptionsHolder opts;
    std::string err;
    EXPECT_EQ(read_stanza("[default]\nSPA_SERVER a\nKEY_BASE64\nSPA_SERVER b\n", "default",
                          opts.get(), &err),
              1);
    EXPECT_STREQ(opts->spa_server_str, "a");
    OptionsHolder opts2;
    EXPECT_EQ(read_stanza("[default]\nVERBOSE 9\nSPA_SERVER b\n", "default", opts2.get(), &err), 1);
    EXPECT_STREQ(opts2->spa_server_str, "b");
}

TEST_F(RcRead, MissingFileIsCreatedFromTheTemplate)
{
    OptionsHolder opts;
    std::strcpy(opts->use_rc_stanza, "web1");
    FdCapture out(1);
    // A missing file is not an error: the template is written, its creation is announced on
    // standard output, and the status is 0.
    EXPECT_EQ(process_rc_section("default", opts.get()), 0);
    EXPECT_EQ(out.stop(), "[*] Creating initial rc file: " + rc_path() + ".\n");
    EXPECT_EQ(opts->got_named_stanza, 0);
    // Where the platform keeps permission bits, the new file must be readable and writable by its
    // owner alone.
    if (has_file_modes()) {
        EXPECT_EQ(file_mode(rc_path()), 0600u);
    }

    const std::string golden =
        read_file(std::string(CLIENT_CONFIG_GOLDEN_DIR) + "/rc_template.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(read_file(rc_path()), golden);
    // The written file, the built-in text and the golden copy must all agree, so any change to the
    // template needs the golden file to change with it.
    EXPECT_EQ(std::string(rc_template_text), golden);

    // Read again: an empty default stanza, nothing else.
    OptionsHolder again;
    // The template's default stanza sets nothing, so the server stays empty.
    EXPECT_EQ(process_rc_section("default", again.get()), 0);
    EXPECT_STREQ(again->spa_server_str, "");
}

#ifndef _WIN32
// A first run that the file-size limit stops leaves no cut template: no rc
// file at all, and nothing beside it; the next run writes the template
// whole.
TEST_F(RcRead, TemplateStoppedByTheFileSizeLimitIsNotLeftCut)
{
    const long long size = static_cast<long long>(std::strlen(rc_template_text));
    // The two limits cut the write at different points: one partway through, and one a single byte
    // short of the whole template.
    for (const long long limit : {679LL, size - 1}) {
        auto r = run_limited({"-T"}, limit);
        EXPECT_NE(r.err.find("Unable to write default setup to rcfile: " + rc_path() +
                             ": File too large\n"),
                  std::string::npos)
            << limit << "\n"
            << r.err;
        EXPECT_NE(r.status, -1) << limit << ": " << r.err;
        // Nothing may remain in the home directory: neither a cut rc file nor any file beside it.
        EXPECT_TRUE(names_in(home_).empty()) << limit;
    }
    OptionsHolder opts;
    run({"-T"}, opts.get());
    EXPECT_EQ(read_file(rc_path()), rc_template_text);
}
#endif

// The template must open with its name line, a rule of 78 '#' and a lone "#". It must hold exactly
// two such rules and have only comment lines before "[default]".
TEST(RcTemplate, CommentBlockShape)
{
    const std::string t = rc_template_text;
    const std::string rule(78, '#');
    // rfind with position 0 can match only at the start, so it serves as a starts-with test.
    EXPECT_EQ(t.rfind("# .ziradova\n" + rule + "\n#\n", 0), 0u);
    std::size_t first = t.find(rule);
    std::size_t second = t.find(rule, first + rule.size());
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(t.find(rule, second + rule.size()), std::string::npos);
    // Every line of the comment block: "#" alone, a rule, or "# " and text.
    std::size_t end = t.find("[default]\n");
    std::size_t pos = 0;
    // Walks line by line up to the start of "[default]", cutting each line at its newline.
    while (pos < end) {
        std::size_t nl = t.find('\n', pos);
        std::string line = t.substr(pos, nl - pos);
        EXPECT_TRUE(line == "#" || line == rule || line.rfind("# ", 0) == 0) << line;
        pos = nl + 1;
    }
}

// The rc path lies under a directory that does not exist, so creating the template fails. The
// error names the path, but the status stays 0.
TEST_F(RcRead, UnreadableFileIsNotFatalAndNotReplaced)
{
    OptionsHolder opts;
    std::string dir = home_ + "/rcdir";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::strcpy(opts->rc_file, (dir + "/missing/x").c_str());
    FdCapture out(1);
    FdCapture err(2);
    EXPECT_EQ(process_rc_section("default", opts.get()), 0);
    std::string e = err.stop();
    // Standard output is drained only to end the capture; its text is not checked.
    out.stop();
    EXPECT_NE(e.find("Unable to create initial rc file: " + dir + "/missing/x: "),
              std::string::npos)
        << e;
}

// set_rc_file uses the home-based path by default, and the rc_file option as given when it is set.
// In no-home-dir mode without an rc_file, it warns and returns 1.
TEST_F(RcRead, RcPathFromOptionOrHome)
{
    char path[MAX_PATH_LEN];
    OptionsHolder opts;
    ASSERT_EQ(set_rc_file(path, opts.get()), 0);
    EXPECT_EQ(std::string(path), rc_path());

    std::strcpy(opts->rc_file, "/some/where/rc");
    ASSERT_EQ(set_rc_file(path, opts.get()), 0);
    EXPECT_STREQ(path, "/some/where/rc");

    OptionsHolder no_home;
    no_home->no_home_dir = 1;
    FdCapture err(2);
    EXPECT_EQ(set_rc_file(path, no_home.get()), 1);
    EXPECT_EQ(err.stop(), "Warning: in --no-home-dir mode, must set --rc-file path.\n");
}

TEST_F(RcRead, HomeDirectoryLengthLimit)
{
    OptionsHolder opts;
    char path[MAX_PATH_LEN];
    // A home of 1013 characters plus the separator and the file name gives 1023 characters, the
    // most accepted; one more character is refused.
    std::string h1013 = "/" + std::string(1012, 'h');
    ::setenv("USERPROFILE", h1013.c_str(), 1);
    ASSERT_EQ(set_rc_file(path, opts.get()), 0);
    EXPECT_EQ(std::strlen(path), 1023u);

    ::setenv("USERPROFILE", (h1013 + "h").c_str(), 1);
    FdCapture err(2);
    EXPECT_EQ(set_rc_file(path, opts.get()), 1);
    EXPECT_EQ(err.stop(), "Warning: Path to .ziradova file is too long.\n"
                          " No .ziradova file processed.\n");
}

TEST_F(RcRead, NoHomeDirectoryAtAll)
{
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOME");
    OptionsHolder opts;
    char path[MAX_PATH_LEN];
    FdCapture err(2);
    // With neither USERPROFILE nor HOME set, no path can be built, so set_rc_file warns and
    // returns 1.
    EXPECT_EQ(set_rc_file(path, opts.get()), 1);
    EXPECT_EQ(err.stop(), "Warning: Unable to determine HOME directory.\n"
                          " No .ziradova file processed.\n");
}

#ifndef _WIN32
// The rc file holds keys and a download command line: it is read only as a
// regular file of the current user that no one else can write, after
// following a symbolic link, and never waited on. Others reading it is worth
// one warning, however often a call reads it.
TEST_F(RcRead, FileThatSomeoneElseControlsIsRefused)
{
    const std::string p = rc_path();
    const std::string text =
        "[default]\nSPA_SERVER 127.0.0.1\nALLOW_IP 10.0.0.1\n[web1]\nACCESS tcp/22\n";
    // file_kinds::all lists the kinds of file the check is tried on. Rows that cannot be made on
    // this system are reported as skipped.
    for (const file_kinds::kind &k : file_kinds::all()) {
        const file_kinds::made m = file_kinds::make(k, p, text);
        if (!m.skip.empty()) {
            skip_row(m.skip);
            continue;
        }
        ASSERT_TRUE(m.ok) << m.error;
        // is_read says whether this kind must be accepted, and client_says gives the exact
        // standard error expected for it.
        const bool read = file_kinds::is_read(k.expect);
        const std::string err = file_kinds::client_says(k.expect, p);

        // In a child of its own: a reader that waits on the file fails the
        // row instead of stopping the suite.
        const file_kinds::bounded b = file_kinds::run_bounded([&] {
            OptionsHolder opts;
            auto r = run({"-n", "web1"}, opts.get());
            OptionsHolder list;
            auto l = run({"--stanza-list"}, list.get());
            OptionsHolder dflt;
            auto d = run({"-n", "default"}, dflt.get());
            // Six results come back from the child as packed text: the status, error and server of
            // -n web1, the status and error of the list, and the error of -n default.
            return file_kinds::pack({std::to_string(r.status), r.err, opts->spa_server_str,
                                     std::to_string(l.status), l.err, d.err});
        });
        ASSERT_EQ(b.failure, "") << k.name;
        const std::vector<std::string> f = file_kinds::unpack(b.output);
        ASSERT_EQ(f.size(), 6u) << k.name;
        // An accepted kind continues the knock and lists its stanzas successfully. A refused kind
        // stops both runs with failure and leaves the server empty.
        EXPECT_EQ(f[0], std::to_string(read ? CONFIG_CONTINUE : CONFIG_STOP_FAILURE)) << k.name;
        EXPECT_EQ(f[1], err) << k.name << ": once for the two stanzas read";
        EXPECT_EQ(f[2], read ? "127.0.0.1" : "") << k.name;
        EXPECT_EQ(f[3], std::to_string(read ? CONFIG_STOP_SUCCESS : CONFIG_STOP_FAILURE)) << k.name;
        EXPECT_EQ(f[4], err) << k.name;
        EXPECT_EQ(f[5], err) << k.name << ": -n default reads the default stanza as its own";
    }
    // Clears whatever kind of file the last row left at the path.
    file_kinds::remove(p);
}
#endif

#ifndef _WIN32
// What is checked is what is read: while another process keeps renaming a
// link to the user's own file and a file the check refuses over the rc
// file's path, no reading ever takes a value from the refused file.
TEST_F(RcRead, PathSwappedDuringTheReadNeverGivesTheRefusedFile)
{
    const std::string p = home_ + "/swapped-rc";
    // own has mode 0600 and gives port 40001; bad is group-writable (0620) and gives 40002, so the
    // check must refuse it. The rc path starts out as a link to own.
    const std::string own = home_ + "/own-rc", bad = home_ + "/bad-rc";
    write_file(own, "[default]\nSPA_SERVER 127.0.0.1\nSPA_SERVER_PORT 40001\n");
    write_file(bad, "[default]\nSPA_SERVER 127.0.0.1\nSPA_SERVER_PORT 40002\n");
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(bad.c_str(), 0620), 0);
    ASSERT_EQ(::symlink(own.c_str(), p.c_str()), 0);

    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    // The child keeps renaming over the rc path, first a fresh symbolic link to own and then a
    // hard link to bad. Because each rename replaces the path in one step, the path always exists
    // as one or the other.
    if (swapper == 0) {
        // Until the test closes its end of the pipe (or ends).
        ::close(stop[1]);
        const std::string tmp_link = p + ".l", tmp_bad = p + ".b";
        for (;;) {
            pollfd pf{stop[0], POLLIN, 0};
            // The poll uses no timeout and only checks the pipe: once the parent's write end
            // closes, the read end reports ready and the child exits.
            if (::poll(&pf, 1, 0) != 0)
                ::_exit(0);
            (void)::symlink(own.c_str(), tmp_link.c_str());
            (void)::rename(tmp_link.c_str(), p.c_str());
            (void)::link(bad.c_str(), tmp_bad.c_str());
            (void)::rename(tmp_bad.c_str(), p.c_str());
        }
    }
    ::close(stop[0]);

    // At most 400 reads or 60 seconds, whichever runs out first.
    constexpr int kReads = 400;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int own_reads = 0, refused = 0, others = 0;
    for (int i = 0; i < kReads && std::chrono::steady_clock::now() < deadline; ++i) {
        OptionsHolder opts;
        auto r = run({"--rc-file", p, "-n", "default"}, opts.get());
        // Port 40002 could only come from the refused file, so a single such read fails the test.
        ASSERT_NE(opts->spa_dst_port, 40002u) << "read " << i << " took the refused file";
        // The three counts depend on timing, so they are only printed, never checked.
        if (opts->spa_dst_port == 40001u)
            ++own_reads;
        else if (r.err.find("Refusing to use " + p) != std::string::npos)
            ++refused;
        else
            ++others;
    }
    ::close(stop[1]);
    int status = 0;
    // The child is reaped here so it does not outlive the test; a normal exit shows that it saw
    // the closed pipe.
    ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
    EXPECT_TRUE(WIFEXITED(status)) << "the swapper stops when told";
    std::cout << "reads of the own file: " << own_reads << ", refused: " << refused
              << ", other outcomes: " << others << "\n";
}
#endif

// No reader takes more than 4 MiB of the file: a larger one is refused in
// the words of any refused file, and the knock ends before anything is sent.
TEST_F(RcRead, FileAboveTheBoundIsRefused)
{
    const std::string p = rc_path();
    const std::string head =
        "[default]\nSPA_SERVER 127.0.0.1\nALLOW_IP 10.0.0.1\n[web1]\nACCESS tcp/22\n";
    const std::string refused = "[*] Refusing to use " + p + ": it is larger than 4 MiB.\n";
    // sized_files::around_bound gives files with sizes near 4 MiB, each paired with whether it
    // must still be read.
    for (const auto &c : sized_files::around_bound) {
        // Every file starts with the same stanzas, so an accepted file yields the server and the
        // web1 listing.
        ASSERT_TRUE(sized_files::make(p, head, c.size)) << c.what;
        OptionsHolder opts;
        auto r = run({"-n", "web1"}, opts.get());
        EXPECT_EQ(r.status, c.read ? CONFIG_CONTINUE : CONFIG_STOP_FAILURE) << c.what;
        // A refused file gives exactly one line on standard error and leaves the server empty.
        EXPECT_EQ(r.err, c.read ? "" : refused) << c.what;
        EXPECT_STREQ(opts->spa_server_str, c.read ? "127.0.0.1" : "") << c.what;

        OptionsHolder list;
        auto l = run({"--stanza-list"}, list.get());
        EXPECT_EQ(l.status, c.read ? CONFIG_STOP_SUCCESS : CONFIG_STOP_FAILURE) << c.what;
        EXPECT_EQ(l.err, c.read ? "" : refused) << c.what;
        EXPECT_EQ(l.out,
                  c.read ? "The following stanzas are configured in " + p + " :\n - web1\n" : "")
            << c.what;
    }
}

#ifndef _WIN32
// A file may give more than its size at the open said (it grows while it is
// read): the bytes read count. The file here says it is empty and never
// ends; the reader stops at the bound, within eight times the bound of
// memory.
TEST_F(RcRead, FileThatGrowsPastTheBoundWhileReadIsRefused)
{
    std::string why;
    // endless names a file that reports itself empty but never ends. An empty result means no such
    // file is available here, and why holds the reason.
    const std::string endless = sized_files::endless(&why);
    if (endless.empty())
        GTEST_SKIP() << why;
    const std::string refused = "[*] Refusing to use " + endless + ": it is larger than 4 MiB.\n";
    struct {
        const char *what;
        std::vector<std::string> args;
    } cases[] = {
        {"the stanza read", {"--rc-file", endless, "-n", "web1"}},
        {"the stanza list", {"--rc-file", endless, "--stanza-list"}},
    };
    for (const auto &c : cases) {
        // Runs in a child, so a reader that never stops fails the row instead of hanging the
        // suite.
        const file_kinds::bounded b = file_kinds::run_bounded([&] {
            // Caps the child's memory growth at eight times the bound where the platform allows
            // it; elsewhere only the outcome is checked.
            if (!sized_files::limit_growth(8 * sized_files::bound))
                std::cout << "no memory limit here: the result alone is checked\n";
            OptionsHolder opts;
            auto r = run(c.args, opts.get());
            return file_kinds::pack({std::to_string(r.status), r.err});
        });
        ASSERT_EQ(b.failure, "") << c.what;
        const std::vector<std::string> f = file_kinds::unpack(b.output);
        ASSERT_EQ(f.size(), 2u) << c.what;
        // Both the stanza read and the list must stop with failure and give the same refusal as a
        // file that is too large from the start.
        EXPECT_EQ(f[0], std::to_string(CONFIG_STOP_FAILURE)) << c.what;
        EXPECT_EQ(f[1], refused) << c.what;
    }
}
#endif

TEST_F(RcRead, StanzaListNamesEveryHeaderButDefault)
{
    OptionsHolder opts;
    // With no rc file the list fails and, unlike a stanza read, creates no template.
    auto r = run({"--stanza-list"}, opts.get());
    EXPECT_EQ(r.status, CONFIG_STOP_FAILURE);
    EXPECT_EQ(r.err, "Unable to open rc file: " + rc_path() + ": No such file or directory\n");
    EXPECT_FALSE(file_exists(rc_path()));

    // Every header except default, in any case, is listed in file order with its own case, once
    // for each time it appears. "# [hidden]" is a comment and is not listed. The "X y" line inside
    // web1 raises no error.
    write_file(rc_path(), "[default]\n[web1]\nX y\n# [hidden]\n[WEB2]\n[web1]\n[DEFAULT]\n");
    OptionsHolder opts2;
    r = run({"--stanza-list"}, opts2.get());
    EXPECT_EQ(r.status, CONFIG_STOP_SUCCESS);
    EXPECT_EQ(r.out, "The following stanzas are configured in " + rc_path() +
                         " :\n - web1\n - WEB2\n - web1\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
