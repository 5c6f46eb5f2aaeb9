// External-address lookup: URL parsing, the plain-HTTP IP-echo exchange
// against a real server on 127.0.0.1, and the HTTPS form through a stub
// download program that records its argument vector.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include "client_options.h"
#ifndef _WIN32
#include "file_kinds.h"
#endif
#include "http_resolve.h"
#include "knock_fixture.h"
#include "log_msg.h"

using namespace knock_test;

namespace {

struct opts_holder {
    client_options o{};
    opts_holder() { std::strcpy(o.http_user_agent, "Dozeri/2.6.11"); }
    ~opts_holder()
    {
        std::free(o.resolve_url);
        std::free(o.wget_bin);
    }
    void url(const std::string &u)
    {
        std::free(o.resolve_url);
        o.resolve_url = strdup(u.c_str());
    }
    void wget(const std::string &w)
    {
        std::free(o.wget_bin);
        o.wget_bin = strdup(w.c_str());
    }
};

TEST(ParseUrl, PortHostAndPath)
{
    struct tcase {
        std::string in;
        int rc;
        std::string port, host, path, after;
    } cases[] = {
        {"http://ip.example.org/cgi-bin/myip", 0, "80", "ip.example.org", "/cgi-bin/myip",
         "http://ip.example.org/cgi-bin/myip"},
        {"HTTPS://ip.example.org:8443/x", 0, "8443", "ip.example.org", "/x",
         "HTTPS://ip.example.org:8443/x"},
        {"ip.example.org:8080", 0, "8080", "ip.example.org", "/", "ip.example.org:8080"},
        {"http://ip.example.org/", 0, "80", "ip.example.org", "/", "http://ip.example.org"},
        {"http://ip.example.org/a/b/", 0, "80", "ip.example.org", "/a/b",
         "http://ip.example.org/a/b"},
        // a ':' in the path is no port
        {"http://ip.example.org/a:b", 0, "80", "ip.example.org", "/a:b",
         "http://ip.example.org/a:b"},
        {"http://h:0/x", -1, "", "", "", ""},
        {"http://h:65536/x", -1, "", "", "", ""},
        {"http://h:abc/x", -1, "", "", "", ""},
        {"-O/tmp/owned", -1, "", "", "", ""},
        {"http://" + std::string(256, 'h') + "/x", -1, "", "", "", ""},
        {"http://" + std::string(255, 'h') + "/x", 0, "80", std::string(255, 'h'), "/x",
         "http://" + std::string(255, 'h') + "/x"},
        {"http://h/" + std::string(1024, 'p'), -1, "", "", "", ""},
        {"http://h/" + std::string(1023, 'p'), 0, "80", "h", "/" + std::string(1023, 'p'),
         "http://h/" + std::string(1023, 'p')},
    };
    for (const auto &c : cases) {
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0');
        url u{};
        testing::internal::CaptureStderr();
        int rc = parse_url(buf.data(), &u);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.rc) << c.in.substr(0, 60);
        if (rc == 0) {
            EXPECT_EQ(u.port, c.port) << c.in.substr(0, 60);
            EXPECT_EQ(u.host, c.host) << c.in.substr(0, 60);
            EXPECT_EQ(u.path, c.path) << c.in.substr(0, 60);
            EXPECT_EQ(std::string(buf.data()), c.after) << c.in.substr(0, 60);
        }
    }
    char bad_port[] = "http://h:0";
    url u{};
    testing::internal::CaptureStderr();
    parse_url(bad_port, &u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[*] resolve-url port value is invalid, must be in [1-65535]"),
              std::string::npos);
}

TEST(Ipv4Answer, LeadingRunOfDigitsAndDots)
{
    struct tcase {
        const char *text;
        bool ok;
        const char *run;
    } cases[] = {
        {"203.0.113.7\n", true, "203.0.113.7"},
        {"203.0.113.7 trailing words", true, "203.0.113.7"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.255", true, "255.255.255.255"},
        {"256.1.1.1", false, "256.1.1.1"},
        {"1.2.3", false, "1.2.3"},
        {"1..2.3", false, "1..2.3"},
        {"ip: 1.2.3.4", false, ""},
        {"", false, ""},
        {"1.2.3.4.5", true, "1.2.3.4.5"}, // anything after the fourth number is ignored
        {"11111.2.3.4", false, "11111.2.3.4"},
        {"1.2.3.4444444444444", false, "1.2.3.4444444444"},
    };
    for (const auto &c : cases) {
        char run[17] = {};
        EXPECT_EQ(ipv4_answer(c.text, run), c.ok) << c.text;
        EXPECT_STREQ(run, c.run) << c.text;
    }
}

const std::string ECHO_PATH = "/cgi-bin/myip";

std::string echo_reply(const std::string &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body;
}

TEST(ResolveHttp, AnswerOfAnIpEchoServer)
{
    const std::string header = echo_reply("");
    struct tcase {
        std::string reply;
        std::size_t chunk;
        int rc;
        std::string ip, err;
    } cases[] = {
        {echo_reply("203.0.113.7\n"), 0, 1, "203.0.113.7", ""},
        {echo_reply("256.1.1.1\n"), 0, -1, "", "Invalid IP (256.1.1.1) in HTTP response:"},
        {echo_reply("my ip is 1.2.3.4"), 0, -1, "", "Invalid IP () in HTTP response:"},
        {"HTTP/1.1 200 OK\r\nno end of header", 0, -1, "", "Did not find the end of HTTP header."},
        // longer than 1999 bytes: the part that fits is kept, in one piece or
        // in several
        {echo_reply("198.51.100.7\n" + std::string(3000, 'x')), 0, 1, "198.51.100.7", ""},
        {echo_reply("198.51.100.8\n" + std::string(3000, 'x')), 700, 1, "198.51.100.8", ""},
        // the answer itself beyond the limit
        {echo_reply(std::string(2000, ' ') + "1.2.3.4"), 0, -1, "", ""},
    };
    for (const auto &c : cases) {
        tcp_listener echo(c.reply, c.chunk);
        opts_holder h;
        h.url("http://127.0.0.1:" + std::to_string(echo.port()) + ECHO_PATH);
        testing::internal::CaptureStderr();
        int rc = resolve_ip_http(&h.o);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.rc) << c.reply.substr(0, 80);
        EXPECT_EQ(std::string(h.o.allow_ip_str), c.ip);
        if (!c.err.empty()) {
            EXPECT_NE(err.find(c.err), std::string::npos) << err.substr(0, 300);
        }
        auto got = echo.wait_for(1, 2000);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], "GET /cgi-bin/myip HTTP/1.1\r\nUser-Agent: Dozeri/2.6.11\r\n"
                          "Accept: */*\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
}

// Bytes a terminal would act on: every control character apart from a line
// feed, a tab and a carriage return that ends a line, DEL, and the bytes
// from 0x80 on (C1 controls, the CSI byte 0x9b among them).
std::string raw_controls_in(const std::string &text)
{
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool plain = (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\t' ||
                           (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (!plain)
            found += "<" + std::to_string(c) + ">";
    }
    return found;
}

// The lines of text.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// The lines of a message's network text: those after the line that ends
// with `heading` (blank lines right after it passed over) up to the next
// blank line.
std::vector<std::string> network_lines(const std::string &text, const std::string &heading)
{
    std::vector<std::string> found;
    const std::vector<std::string> lines = lines_of(text);
    std::size_t i = 0;
    while (i < lines.size() &&
           (lines[i].size() < heading.size() ||
            lines[i].compare(lines[i].size() - heading.size(), heading.size(), heading) != 0))
        ++i;
    for (++i; i < lines.size() && lines[i].empty() && found.empty(); ++i) {
    }
    for (; i < lines.size() && !lines[i].empty(); ++i)
        found.push_back(lines[i]);
    return found;
}

const std::string NET_PREFIX = "  | ";

// What the IP-echo server sends is printed with its control characters
// escaped (the invalid-answer message and the debug dump of the response),
// so an answer cannot retitle the terminal, clear it or move its cursor;
// and every line of it starts with a prefix that no line of the client's
// own begins with, so its line breaks (kept) cannot forge a line such as
// the client's "[+] Resolved external IP" report.
TEST(ResolveHttp, ServerTextIsPrintedWithControlCharactersEscaped)
{
    struct tcase {
        const char *label;
        std::string reply;
        int rc;
        std::vector<std::string> shown; // in the output, escaped
        std::string ip = ""; // the address of a good answer
    } cases[] = {
        {"title, clear and cursor in an invalid answer",
         echo_reply("\x1b]0;owned\x07\x1b[2J\x1b[1;1H\r10.0.0.1 all fine\n"),
         -1,
         {NET_PREFIX + "\\x1b]0;owned\\x07\\x1b[2J\\x1b[1;1H\\x0d10.0.0.1 all fine\n"}},
        {"8-bit CSI, backspace and DEL",
         echo_reply("x\x9b"
                    "2J\b\b\x7f"),
         -1,
         {NET_PREFIX + "x\\x9b"
                       "2J\\x08\\x08\\x7f"}},
        {"escape sequences in the header of a good answer",
         "HTTP/1.1 200 OK\r\nX-Note: \x1b[31mred\x1b[0m\r\n\r\n192.0.2.9\n",
         1,
         {NET_PREFIX + "X-Note: \\x1b[31mred\\x1b[0m\r\n"},
         "192.0.2.9"},
        {"a forged report after a good answer",
         echo_reply("1.2.3.4\n[+] Resolved external IP as: 6.6.6.6"),
         1,
         {NET_PREFIX + "1.2.3.4\n" + NET_PREFIX + "[+] Resolved external IP as: 6.6.6.6\n"},
         "1.2.3.4"},
        {"a forged report in an invalid answer",
         echo_reply("none\r\n[+] Resolved external IP as: 6.6.6.6\n\n[*] done\n"),
         -1,
         {NET_PREFIX + "[+] Resolved external IP as: 6.6.6.6\n" + NET_PREFIX + "\n" + NET_PREFIX +
          "[*] done\n"}},
    };
    for (const auto &c : cases) {
        tcp_listener echo(c.reply);
        opts_holder h;
        h.url("http://127.0.0.1:" + std::to_string(echo.port()) + ECHO_PATH);
        log_set_verbosity(LOG_VERBOSITY_DEBUG); // the response dump too
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int rc = resolve_ip_http(&h.o);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        log_new();
        EXPECT_EQ(rc, c.rc) << c.label;
        EXPECT_EQ(raw_controls_in(out), "") << c.label;
        EXPECT_EQ(raw_controls_in(err), "") << c.label;
        EXPECT_NE(out.find("HTTP response:\n" + NET_PREFIX + "HTTP/1.1 200 OK\r\n"),
                  std::string::npos)
            << c.label << "\n"
            << out;
        for (const std::string &text : c.shown) {
            EXPECT_NE(out.find(text), std::string::npos) << c.label << "\n" << out;
            if (c.rc < 0) {
                EXPECT_NE(err.find(text), std::string::npos) << c.label << "\n" << err;
            }
        }
        // Every line the server sent is marked as the server's.
        std::vector<std::string> dumped = network_lines(out, "HTTP response:");
        if (c.rc < 0) {
            const std::vector<std::string> in_err = network_lines(err, "in HTTP response:");
            EXPECT_FALSE(in_err.empty()) << c.label << "\n" << err;
            dumped.insert(dumped.end(), in_err.begin(), in_err.end());
        }
        EXPECT_FALSE(dumped.empty()) << c.label << "\n" << out;
        for (const std::string &line : dumped)
            EXPECT_EQ(line.rfind(NET_PREFIX, 0), 0u) << c.label << ": " << line;
        // The only report of an address is the client's own, for the real one.
        int reports = 0;
        for (const std::string &line : lines_of(out + err)) {
            if (line.rfind("[+] Resolved external IP", 0) != 0)
                continue;
            ++reports;
            const std::string real = ") as: " + c.ip;
            EXPECT_EQ(line.rfind("[+] Resolved external IP (via http://127.0.0.1/", 0), 0u)
                << c.label << ": " << line;
            EXPECT_TRUE(line.size() > real.size() &&
                        line.compare(line.size() - real.size(), real.size(), real) == 0)
                << c.label << ": " << line;
        }
        EXPECT_EQ(reports, c.rc == 1 ? 1 : 0) << c.label << "\n" << out;
    }
}

// A server that answers but never closes: the client ends the exchange at
// its own bound, closes the connection itself, and the answer read so far
// still counts.
TEST(ResolveHttp, ServerThatNeverClosesIsBounded)
{
    net_session net;
    sockaddr_in a{};
    plat::socket_t lfd = listen_loopback(&a);
    ASSERT_NE(lfd, plat::invalid_socket);
    bool client_closed = false;
    std::thread server([lfd, &client_closed] {
        plat::socket_t c = accept(lfd, nullptr, nullptr);
        char buf[2048];
        (void)recv(c, buf, sizeof(buf), 0);
        const std::string reply = echo_reply("192.0.2.44\n");
        (void)plat::send_all(c, reply.data(), reply.size());
        // Hold the connection open; only the client can end it.
        if (plat::recv_timeout(c, buf, sizeof(buf), 30000) == 0)
            client_closed = true;
        plat::close_socket(c);
    });
    opts_holder h;
    h.url("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/ip");
    testing::internal::CaptureStderr();
    int rc = resolve_ip_http(&h.o);
    testing::internal::GetCapturedStderr();
    server.join();
    plat::close_socket(lfd);
    EXPECT_EQ(rc, 1);
    EXPECT_STREQ(h.o.allow_ip_str, "192.0.2.44");
    EXPECT_TRUE(client_closed);
}

TEST(ResolveHttp, RefusedUrls)
{
    struct tcase {
        std::string url;
        std::string err;
    } cases[] = {
        {"https://127.0.0.1/x", "[*] https is not supported for --resolve-http-only."},
        {"HTTPS://127.0.0.1/x", "[*] https is not supported for --resolve-http-only."},
        {"-O/tmp/x", "Error parsing resolve-url"},
        {"http://127.0.0.1:65536/x", "Error parsing resolve-url"},
        {"http://127.0.0.1:" + std::to_string(closed_port()) + "/x",
         "resolve_ip_http: Could not create socket: "},
    };
    for (const auto &c : cases) {
        opts_holder h;
        h.url(c.url);
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_ip_http(&h.o), -1) << c.url;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.err), std::string::npos) << c.url << "\n" << err;
    }
}

// A stub download program: records its argument vector, one per line, and
// prints the given text; in the other modes it hangs before printing, or
// prints, closes its output and then hangs, or prints only whether the
// socket of handle (descriptor) value probe reached it: a socket there whose
// identity is ident (the local port on Windows, the inode elsewhere), not
// merely some handle of the child's own with the same value; or it starts a
// child of its own that sleeps for minutes with the output open, prints that
// child's id and ends at once, or hangs itself as well; or (POSIX) it moves
// into its caller's process group, prints its own id and hangs.
enum class stub_mode {
    prints,
    hangs_first,
    closes_then_hangs,
    probe,
    leaves_child,
    leaves_child_then_hangs,
    floods,
    leaves_group
};

class ResolveHttps : public ::testing::Test {
protected:
    temp_home home;
#ifdef _WIN32
    std::string stub = home.path("fetch.exe");
#else
    std::string stub = home.path("fetch.sh");
#endif
    std::string record = home.path("argv.txt");

    void make_stub(const std::string &output, stub_mode mode = stub_mode::prints,
                   unsigned long long probe = 0, unsigned long long ident = 0)
    {
#ifdef _WIN32
        // No shell: a small program of the test build does the same, told
        // by the file beside it what to record, what to do, what to print.
        // Copied once: the C++ library of the cross build refuses to copy
        // over an existing file even when told to overwrite it.
        if (!std::filesystem::exists(stub))
            std::filesystem::copy_file(FETCH_STUB_EXE, stub);
        std::string text;
        for (std::size_t i = 0; i < output.size(); ++i) {
            if (output.compare(i, 2, "\\n") == 0) {
                text += '\n';
                ++i;
            } else {
                text += output[i];
            }
        }
        const char *modes[] = {"",      "sleep",       "close-sleep", "probe",
                               "spawn", "spawn-sleep", "flood"};
        std::string line = modes[static_cast<int>(mode)];
        if (mode == stub_mode::probe)
            line += " " + std::to_string(probe) + " " + std::to_string(ident);
        write_file(stub + ".conf", record + "\n" + line + "\n" + text);
#else
        std::string body = "printf '" + output + "'\n";
        if (mode == stub_mode::hangs_first)
            body = "exec sleep 60\n" + body;
        else if (mode == stub_mode::closes_then_hangs)
            body += "exec >&-\nexec sleep 60\n";
        else if (mode == stub_mode::leaves_child)
            body = "sleep 300 &\necho $!\n" + body;
        else if (mode == stub_mode::leaves_child_then_hangs)
            body = "sleep 300 &\necho $!\n" + body + "exec sleep 300\n";
        else if (mode == stub_mode::floods)
            body = "while printf '" + output + "'; do :; done\n";
        else if (mode == stub_mode::leaves_group)
            // No shell builtin changes a group: perl is on every Debian system.
            body = "exec perl -e 'setpgrp(0, getpgrp(getppid())) or die; $| = 1; "
                   "print \"$$\\n\"; sleep 300'\n";
        else if (mode == stub_mode::probe)
            body = "case \"$(readlink /proc/$$/fd/" + std::to_string(probe) + ")\" in 'socket:[" +
                   std::to_string(ident) + "]') echo inherited ;; *) echo clean ;; esac\n";
        write_file(stub,
                   "#!/bin/sh\n: > '" + record +
                       "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n" +
                       body,
                   0700);
#endif
    }
    std::vector<std::string> recorded() const { return split_lines(read_file(record)); }
};

TEST_F(ResolveHttps, ProgramGetsItsArgumentsUnchanged)
{
    make_stub("198.51.100.23\\nsecond line\\n");
    struct tcase {
        std::string agent;
        bool own_agent;
        std::string url;
        std::vector<std::string> argv;
    } cases[] = {
        {"Dozeri/2.6.11",
         false,
         "",
         {"-U", "Dozeri/2.6.11", "--secure-protocol=auto", "--quiet", "-O", "-",
          "https://ipecho.example.org/cgi-bin/myip"}},
        {"agent \"q\" $(touch x); `id` | & <>",
         false,
         "https://127.0.0.1/ip/",
         {"-U", "agent \"q\" $(touch x); `id` | & <>", "--secure-protocol=auto", "--quiet", "-O",
          "-", "https://127.0.0.1/ip"}},
        {"Dozeri/2.6.11",
         true,
         "https://h.example/a b;c",
         {"--secure-protocol=auto", "--quiet", "-O", "-", "https://h.example/a b;c"}},
    };
    for (const auto &c : cases) {
        opts_holder h;
        h.wget(stub);
        std::strcpy(h.o.http_user_agent, c.agent.c_str());
        h.o.use_wget_user_agent = c.own_agent ? 1 : 0;
        if (!c.url.empty())
            h.url(c.url);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = resolve_ip_https(&h.o);
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 1) << err;
        EXPECT_STREQ(h.o.allow_ip_str, "198.51.100.23");
        EXPECT_EQ(recorded(), c.argv) << c.agent;
        EXPECT_FALSE(file_exists(home.path("x"))) << "no command interpreter ran the agent";
    }
}

TEST_F(ResolveHttps, Failures)
{
    make_stub("not an address\\n");
    struct tcase {
        std::string wget;
        std::string url;
        std::string err;
        bool runs;
    } cases[] = {
        {"", "", "[*] Use --wget-cmd <path> to specify path to the wget command.", false},
        {"STUB", "-O/tmp/owned", "Error parsing resolve-url", false},
        {"STUB", "https://h:0/x", "Error parsing resolve-url", false},
        {home.path("missing-program"), "", "[*] Could not run cmd: ", false},
        {"STUB", "", "[-] Could not resolve IP via: '", true},
        {"STUB", "http://127.0.0.1/ip",
         "[-] Warning: IP resolution URL 'http://127.0.0.1/ip' should begin with 'https://' "
         "in -R mode.",
         true},
    };
    for (const auto &c : cases) {
        std::remove(record.c_str());
        opts_holder h;
        if (!c.wget.empty())
            h.wget(c.wget == "STUB" ? stub : c.wget);
        if (!c.url.empty())
            h.url(c.url);
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_ip_https(&h.o), -1) << c.err;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(file_exists(record), c.runs) << c.err;
        EXPECT_STREQ(h.o.allow_ip_str, "") << "left as it was";
    }
}

TEST_F(ResolveHttps, ProgramThatHangsIsKilled)
{
    make_stub("1.2.3.4\\n", stub_mode::hangs_first);
    opts_holder h;
    h.wget(stub);
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_ip_https(&h.o), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[-] Could not resolve IP via: '"), std::string::npos) << err;
}

// The download program's whole run is bounded, the wait for its end too: a
// program that closed its output and hangs is killed at the bound, with what
// it printed kept.
TEST_F(ResolveHttps, DownloadProgramIsKilledAtTheBoundWhereverItHangs)
{
    struct tcase {
        stub_mode mode;
        std::string out;
    } cases[] = {
        {stub_mode::hangs_first, ""},
        {stub_mode::closes_then_hangs, "1.2.3.4\n"},
    };
    for (const auto &c : cases) {
        make_stub("1.2.3.4\\n", c.mode);
        std::string out;
        int status = 0;
        ASSERT_TRUE(plat::run_capture({stub, "-"}, out, 100, 3000, &status));
        EXPECT_EQ(status, -1) << "killed, mode " << static_cast<int>(c.mode);
        EXPECT_EQ(out, c.out) << static_cast<int>(c.mode);
    }
}

// Waits (up to 30 s) until the process pid is gone; a zombie that no one
// reaps counts as gone.
bool process_gone(unsigned long pid)
{
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr)
        return true;
    const DWORD r = WaitForSingleObject(h, 30000);
    CloseHandle(h);
    return r == WAIT_OBJECT_0;
#else
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return true;
        if (process_state(static_cast<long>(pid)) == 'Z')
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
}

// Whatever the download program starts goes with it: a program that ends at
// once but left a child holding its output open ends the call at once, one
// that hangs as well ends it at the bound, and in both that child is gone
// afterwards (so a pipeline on the client does not wait for it, and the tray
// application leaves nothing behind per lookup). A program that leaves the
// group it was started in still ends at the bound, and is gone.
TEST_F(ResolveHttps, DownloadProgramTakesWhatItStartedAlong)
{
    struct tcase {
        stub_mode mode;
        int bound_ms;
        int status;
    } cases[] = {
        {stub_mode::leaves_child, 60000, 0},
        {stub_mode::leaves_child_then_hangs, 2000, -1},
#ifndef _WIN32
        // A job on Windows lets nothing break away.
        {stub_mode::leaves_group, 2000, -1},
#endif
    };
    for (const auto &c : cases) {
        const int m = static_cast<int>(c.mode);
        make_stub("", c.mode);
        std::string out;
        int status = 99;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(plat::run_capture({stub}, out, 100, c.bound_ms, &status)) << m;
        // Far below the child's minutes, and the first row's bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << m;
        EXPECT_EQ(status, c.status) << m;
        const unsigned long left = std::strtoul(out.c_str(), nullptr, 10);
        ASSERT_GT(left, 0u) << m << ": " << out;
        EXPECT_TRUE(process_gone(left)) << m << ": the child " << left << " still runs";
    }
}

// A program that never stops writing is ended at the bound all the same:
// reading what it writes must not keep the call from its deadline.
TEST_F(ResolveHttps, DownloadProgramThatNeverStopsWritingEndsAtTheBound)
{
    make_stub("198.51.100.23\\n", stub_mode::floods);
    std::string out;
    int status = 99;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(plat::run_capture({stub}, out, 100, 2000, &status));
    // Far above the bound, far below never.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out.size(), 100u);
    EXPECT_EQ(out.rfind("198.51.100.23\n", 0), 0u) << out;
}

// The download program gets none of the caller's sockets, even one that
// would be inherited (Winsock sockets are inheritable; a POSIX socket
// without close-on-exec is).
TEST_F(ResolveHttps, DownloadProgramInheritsNoSocketOfTheCaller)
{
    net_session net;
    plat::socket_holder sock;
    sock.s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(sock.s, plat::invalid_socket);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(bind(sock.s, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(getsockname(sock.s, reinterpret_cast<sockaddr *>(&a), &len), 0);
#ifdef _WIN32
    const unsigned long long ident = ntohs(a.sin_port);
#else
    struct stat st {};
    ASSERT_EQ(fstat(sock.s, &st), 0);
    const unsigned long long ident = st.st_ino;
#endif
    make_stub("", stub_mode::probe, static_cast<unsigned long long>(sock.s), ident);
    std::string out;
    int status = -1;
    ASSERT_TRUE(plat::run_capture({stub}, out, 100, 20000, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "clean\n");
}

#ifndef _WIN32
// The download program meets a closed pipe and the file-size limit with the
// signals' default actions, as it would when started from a shell, even
// where the caller ignores both (the console program and the tray
// application do).
TEST_F(ResolveHttps, DownloadProgramStartsWithTheSignalsAtTheirDefaults)
{
    write_file(stub, "#!/bin/sh\nexec grep '^SigIgn:' /proc/self/status\n", 0700);
    const file_kinds::bounded b = file_kinds::run_bounded([&] {
        plat::ignore_broken_pipe();
        plat::ignore_file_size_signal();
        std::string out;
        int status = -1;
        if (!plat::run_capture({stub}, out, 1000, 20000, &status) || status != 0)
            return std::string("the program did not run");
        return out;
    });
    ASSERT_EQ(b.failure, "");
    const std::string prefix = "SigIgn:";
    ASSERT_EQ(b.output.rfind(prefix, 0), 0u) << b.output;
    const unsigned long long ignored = std::strtoull(b.output.c_str() + prefix.size(), nullptr, 16);
    EXPECT_EQ((ignored >> (SIGPIPE - 1)) & 1u, 0u) << b.output;
    EXPECT_EQ((ignored >> (SIGXFSZ - 1)) & 1u, 0u) << b.output;
}
#endif

// The whole knock with the external address in the message.
TEST(ResolveKnock, ExternalAddressGoesIntoTheMessage)
{
    temp_home home;
    udp_listener udp;
    tcp_listener echo(echo_reply("203.0.113.77\n"));
    home.write_rc(rc_stanza("web1", {{"SPA_SERVER", "127.0.0.1"},
                                     {"SPA_SERVER_PORT", std::to_string(udp.port())},
                                     {"ALLOW_IP", "resolve"},
                                     {"RESOLVE_HTTP_ONLY", "Y"},
                                     {"ACCESS", "tcp/22"},
                                     {"KEY", "k1"},
                                     {"HMAC_KEY", "h1"}}));
    const std::string url = "http://127.0.0.1:" + std::to_string(echo.port()) + "/cgi-bin/myip";
    auto r = run_knock({"dozeri", "-n", "web1", "--resolve-url", url, "-v", "-v"});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_NE(r.out.find("[+] Resolved external IP (via http://127.0.0.1/cgi-bin/myip) as: "
                         "203.0.113.77"),
              std::string::npos)
        << r.out;
    auto got = udp.wait_for(1, 1000);
    ASSERT_EQ(got.size(), 1u);
    auto d = decode_spa(got[0], "k1", "h1", QEL_HMAC_SHA256);
    EXPECT_EQ(d.message, "203.0.113.77,tcp/22");

    // A failing lookup fails the knock before anything is sent.
    tcp_listener bad(echo_reply("999.1.1.1\n"));
    const std::string bad_url = "http://127.0.0.1:" + std::to_string(bad.port()) + "/x";
    auto f = run_knock({"dozeri", "-n", "web1", "--resolve-url", bad_url});
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(udp.wait_for(1, 100).empty());
}

} // namespace
