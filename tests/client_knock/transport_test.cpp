// What reaches the wire: one UDP datagram, one TCP connection, one HTTP GET
// (direct or through a proxy), nothing in test mode, nothing for the raw
// forms; and the packet file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "knock_bound.h"
#include "knock_fixture.h"
#include "platform.h"
#include "spa_comm.h"

using namespace knock_test;

namespace {

// The stanza's two keys. decode_spa is given the same pair, so a captured payload that decodes
// with status 0 is a knock made for this stanza.
const std::string KEY = "secretkey1";
const std::string HMAC_KEY = "hmacsecret2";

// The rc variables every test starts from. No SPA_SERVER_PROTO is set here, and with none the
// knock reaches the UDP listener, as the first test shows. Other transports are chosen by pushing
// SPA_SERVER_PROTO onto the returned list before write_rc.
rc_vars base_vars(const std::string &server, int port)
{
    return {{"SPA_SERVER", server},
            {"SPA_SERVER_PORT", std::to_string(port)},
            {"ALLOW_IP", "10.1.2.3"},
            {"ACCESS", "tcp/22"},
            {"KEY", KEY},
            {"HMAC_KEY", HMAC_KEY}};
}

// Text up to the first newline, or all of it when there is none, since npos as the length takes
// the rest. The packet file holds the SPA data and a newline, and the wire carries the data
// without it.
std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// The exact bytes of the knock's GET, headers in this order, compared whole. A change in header
// order, spacing or line ends fails every HTTP test. target is "/" plus data for a direct GET and
// an absolute URL through a proxy.
std::string http_request(const std::string &target, const std::string &host)
{
    return "GET " + target +
           " HTTP/1.1\r\nUser-Agent: Dozeri/2.6.11\r\nAccept: */*\r\nHost: " + host +
           "\r\nConnection: close\r\n\r\n";
}

// Maps each '+' to '-' and each '/' to '_' and leaves every other character as it is, keeping the
// length. For example, "a+b/c=" becomes "a-b_c=".
std::string url_safe(std::string s)
{
    for (char &c : s) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return s;
}

// Each test gets a fresh temporary home. write_rc puts the stanza file there, packet() is the -B
// path, and spa_sent reads back what the knock wrote, as the reference for what should be on the
// wire.
class Transport : public ::testing::Test {
protected:
    temp_home home;
    std::string packet() const { return home.path("packet.txt"); }
    std::string spa_sent() const { return first_line(read_file(packet())); }
};

TEST_F(Transport, UdpSendsExactlyOneDatagramOfTheSpaData)
{
    udp_listener udp;
    home.write_rc(rc_stanza("web1", base_vars("127.0.0.1", udp.port())));
    auto r = run_knock({"dozeri", "-n", "web1", "-B", packet()});
    ASSERT_EQ(r.status, 0) << r.all();

    // Asking for two lets a second datagram show up as a count of two instead of being missed. The
    // 500 ms window is the wait for it.
    auto got = udp.wait_for(2, 500);
    ASSERT_EQ(got.size(), 1u) << "one datagram, no more";
    EXPECT_EQ(got[0], spa_sent()) << "payload is the SPA data, no newline";
    auto d = decode_spa(got[0], KEY, HMAC_KEY, QEL_HMAC_SHA256);
    EXPECT_EQ(d.status, 0);
    // The decoded message is ALLOW_IP and ACCESS joined by a comma.
    EXPECT_EQ(d.message, "10.1.2.3,tcp/22");
}

TEST_F(Transport, TcpWritesTheSpaDataOnceOnOneConnection)
{
    tcp_listener tcp;
    auto vars = base_vars("127.0.0.1", tcp.port());
    vars.push_back({"SPA_SERVER_PROTO", "tcp"});
    home.write_rc(rc_stanza("web1", vars));
    auto r = run_knock({"dozeri", "-n", "web1", "-B", packet()});
    ASSERT_EQ(r.status, 0) << r.all();

    // Waits up to 3000 ms, since a TCP connection can take longer to arrive than a datagram.
    auto got = tcp.wait_for(1, 3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], spa_sent());
    EXPECT_EQ(decode_spa(got[0], KEY, HMAC_KEY, QEL_HMAC_SHA256).status, 0);
}

TEST_F(Transport, HttpGetCarriesUrlSafeSpaDataInThePath)
{
    tcp_listener http;
    auto vars = base_vars("127.0.0.1", http.port());
    vars.push_back({"SPA_SERVER_PROTO", "http"});
    home.write_rc(rc_stanza("web1", vars));
    // Several knocks, so the data holds '+' and '/' at least once with
    // overwhelming likelihood.
    bool saw_converted = false;
    // Each pass is a separate knock. The listener keeps earlier requests, so knock i is at index
    // i, and the wait asks for i+1 in all.
    for (int i = 0; i < 4; ++i) {
        auto r = run_knock({"dozeri", "-n", "web1", "-B", packet()});
        ASSERT_EQ(r.status, 0) << r.all();
        auto got = http.wait_for(static_cast<std::size_t>(i + 1), 3000);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(i + 1));
        const std::string spa = spa_sent();
        EXPECT_EQ(got[static_cast<std::size_t>(i)], http_request("/" + url_safe(spa), "127.0.0.1"));
        saw_converted = saw_converted || spa.find_first_of("+/") != std::string::npos;
        const std::string &req = got[static_cast<std::size_t>(i)];
        // The path starts after "GET /", which is five characters, and runs to the next space. For
        // example, "GET /ab-c HTTP/1.1" gives "ab-c". from_url_safe undoes the mapping before
        // decoding.
        const std::string path = req.substr(5, req.find(' ', 5) - 5);
        EXPECT_EQ(path.find_first_of("+/"), std::string::npos);
        EXPECT_EQ(decode_spa(from_url_safe(path), KEY, HMAC_KEY, QEL_HMAC_SHA256).status, 0);
    }
    // Only if some knock's data held '+' or '/' does the comparison above prove the conversion;
    // with none it would pass on data that needed none.
    EXPECT_TRUE(saw_converted);
}

TEST_F(Transport, HttpProxyGetsTheAbsoluteFormAndTheConnection)
{
    tcp_listener proxy;
    const std::string port = std::to_string(proxy.port());
    // Each case is the -H argument and whether the proxy port must come from SPA_SERVER_PORT. The
    // scheme is given in upper case, in lower case and left out.
    struct tcase {
        std::string proxy_arg;
        bool port_from_server_port;
    } cases[] = {
        {"HTTP://127.0.0.1:" + port, false},
        {"http://127.0.0.1:" + port, false},
        {"127.0.0.1:" + port, false},
        {"127.0.0.1", true}, // no port: reached on the destination port
    };
    std::size_t n = 0;
    for (const auto &c : cases) {
        // The SPA server is never resolved or contacted: the proxy is.
        auto vars = base_vars("spa.example.org", c.port_from_server_port ? proxy.port() : 9);
        home.write_rc(rc_stanza("web1", vars));
        auto r = run_knock({"dozeri", "-n", "web1", "-H", c.proxy_arg, "-B", packet()});
        ASSERT_EQ(r.status, 0) << c.proxy_arg << "\n" << r.all();
        // n counts requests across cases, because the proxy keeps them all. The new one is
        // got.back().
        auto got = proxy.wait_for(++n, 3000);
        ASSERT_EQ(got.size(), n) << c.proxy_arg;
        // The proxy gets the absolute-form target naming the SPA server, while the Host header is
        // the proxy's own address.
        EXPECT_EQ(got.back(),
                  http_request("http://spa.example.org/" + url_safe(spa_sent()), "127.0.0.1"))
            << c.proxy_arg;
    }
}

TEST_F(Transport, HttpProxyPortOutsideRangeFails)
{
    home.write_rc(rc_stanza("web1", base_vars("127.0.0.1", 62201)));
    // 0 and 65536 lie just outside 1..65535, and "x" is no number at all. Each case must give the
    // same message, and no packet must go out.
    for (const char *proxy : {"127.0.0.1:0", "127.0.0.1:65536", "http://127.0.0.1:x"}) {
        auto r = run_knock({"dozeri", "-n", "web1", "-H", proxy});
        EXPECT_EQ(r.status, 1) << proxy;
        EXPECT_NE(r.err.find("[-] proxy port value is invalid, must be in [1-65535]"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("send_spa_packet: packet not sent."), std::string::npos);
    }
}

TEST_F(Transport, TestModeSendsNothing)
{
    struct tcase {
        const char *proto;
        const char *note;
    } cases[] = {{"udp", "test mode enabled, SPA packet not actually sent."},
                 {"tcp", "test mode enabled, SPA packet not actually sent."},
                 {"http", "Test mode enabled, SPA packet not actually sent."}};
    // Fresh listeners per case, so nothing from an earlier protocol can count here. The HTTP note
    // starts with a capital and the search is case-sensitive, so each note must match exactly.
    for (const auto &c : cases) {
        udp_listener udp;
        tcp_listener tcp;
        const bool is_udp = std::string(c.proto) == "udp";
        auto vars = base_vars("127.0.0.1", is_udp ? udp.port() : tcp.port());
        vars.push_back({"SPA_SERVER_PROTO", c.proto});
        home.write_rc(rc_stanza("web1", vars));
        auto r = run_knock({"dozeri", "-n", "web1", "-T"});
        EXPECT_EQ(r.status, 0) << c.proto << "\n" << r.all();
        EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
        EXPECT_TRUE(udp.wait_for(1, 200).empty()) << c.proto;
        // Test mode must not even open a connection, not only send no data over it.
        EXPECT_EQ(tcp.connections(), 0) << c.proto;
    }
}

TEST_F(Transport, RawFormsAreRefusedEvenInTestMode)
{
    struct tcase {
        const char *proto;
        const char *msg;
    } cases[] = {
        {"udpraw", "send_spa_packet_udp_raw: raw packets are not yet supported."},
        {"tcpraw", "send_spa_packet_tcp_raw: raw packets are not yet supported."},
        {"icmp", "send_spa_packet_icmp: raw packets are not yet supported."},
    };
    for (const auto &c : cases) {
        // The refusal must come with -T as well: test mode does not hide that these forms are
        // refused, and the status is 1 both ways.
        for (bool test_mode : {false, true}) {
            udp_listener udp;
            auto vars = base_vars("127.0.0.1", udp.port());
            vars.push_back({"SPA_SERVER_PROTO", c.proto});
            home.write_rc(rc_stanza("web1", vars));
            std::vector<std::string> args{"dozeri", "-n", "web1"};
            if (test_mode)
                args.push_back("-T");
            auto r = run_knock(args);
            EXPECT_EQ(r.status, 1) << c.proto;
            EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("send_spa_packet: packet not sent."), std::string::npos);
            // The UDP listener sits on the destination port to show that nothing went out there
            // either.
            EXPECT_TRUE(udp.wait_for(1, 100).empty());
        }
    }
}

TEST_F(Transport, RawFormWithUnresolvableServerSaysSo)
{
    // The .invalid top-level name is reserved and never resolves, so the resolve failure is
    // certain on any network.
    auto vars = base_vars("no-such-host.invalid", 62201);
    vars.push_back({"SPA_SERVER_PROTO", "udpraw"});
    home.write_rc(rc_stanza("web1", vars));
    auto r = run_knock({"dozeri", "-n", "web1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[*] Unable to resolve no-such-host.invalid as an ip address"),
              std::string::npos)
        << r.err;
}

TEST_F(Transport, RefusedTcpConnectionFailsTheKnock)
{
    // Nothing listens on closed_port, so the connect is refused. The client reports that with its
    // "Could not create socket" message and exit status 1.
    auto vars = base_vars("127.0.0.1", closed_port());
    vars.push_back({"SPA_SERVER_PROTO", "tcp"});
    home.write_rc(rc_stanza("web1", vars));
    auto r = run_knock({"dozeri", "-n", "web1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("send_spa_packet_tcp_or_udp: Could not create socket: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("send_spa_packet: packet not sent."), std::string::npos);
}

// A listener that never accepts, with backlog 0 and one connection already
// waiting in its queue: the system drops every further handshake, as a
// server behind a firewall that swallows the SYN would. Some systems answer
// even a full queue (with a reset, or by completing the handshake); there
// a probe connection ends before its time-out and the queue does not count
// as full.
class full_accept_queue {
public:
    full_accept_queue()
    {
        // Backlog 0 with no accept ever made. Any step that fails returns early with full_ still
        // false, and the test then skips instead of failing.
        lfd_ = listen_loopback(&addr_, 0);
        if (lfd_ == plat::invalid_socket)
            return;
        // The filler's connection stays queued for the listener's lifetime, taking the queue's one
        // place.
        filler_.s = socket(AF_INET, SOCK_STREAM, 0);
        if (filler_.s == plat::invalid_socket ||
            plat::connect_timeout(filler_.s, address(), sizeof(addr_), 30000) != 0)
            return;
        plat::socket_holder probe;
        probe.s = socket(AF_INET, SOCK_STREAM, 0);
        // The queue counts as full only when the probe's connect ends with the time-out error. A
        // reset, a completed handshake or any other error leaves full_ false.
        full_ =
            probe.s != plat::invalid_socket &&
            plat::connect_timeout(probe.s, address(), sizeof(addr_), 300) == plat::timeout_error();
    }
    // Only the listening socket is closed here; filler_ is held by its own socket_holder.
    ~full_accept_queue() { plat::close_socket(lfd_); }
    bool full() const { return full_; }
    int port() const { return ntohs(addr_.sin_port); }

private:
    const sockaddr *address() const { return reinterpret_cast<const sockaddr *>(&addr_); }
    net_session net_;
    sockaddr_in addr_{};
    plat::socket_t lfd_ = plat::invalid_socket;
    plat::socket_holder filler_;
    bool full_ = false;
};

// Both stream forms give up at the bound with the refused connection's
// message instead of waiting for the system's connect time-out (about two
// minutes): each knock must end far below that.
TEST_F(Transport, StreamKnockToAServerThatNeverAcceptsEndsAtTheBound)
{
    full_accept_queue server;
    if (!server.full())
        GTEST_SKIP() << "this system answers a connection to a full accept queue, so no "
                        "connection can be left waiting here";
    // 30 s is well under the system's connect time-out yet far above the bound of 300 held by the
    // guard, so only a knock that ignored the bound exceeds it.
    constexpr auto ceiling = std::chrono::seconds(30);
    knock_bound_guard bound(300);
    for (const char *proto : {"tcp", "http"}) {
        auto vars = base_vars("127.0.0.1", server.port());
        vars.push_back({"SPA_SERVER_PROTO", proto});
        home.write_rc(rc_stanza("web1", vars));
        const auto start = std::chrono::steady_clock::now();
        auto r = run_knock({"dozeri", "-n", "web1"});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, ceiling) << proto;
        EXPECT_EQ(r.status, 1) << proto << "\n" << r.all();
        // The expected text is the one for the time-out error itself, the same error the probe in
        // full_accept_queue waited for.
        EXPECT_NE(r.err.find("send_spa_packet_tcp_or_udp: Could not create socket: " +
                             plat::socket_error_text(plat::timeout_error())),
                  std::string::npos)
            << proto << "\n"
            << r.err;
        EXPECT_NE(r.err.find("send_spa_packet: packet not sent."), std::string::npos) << proto;
    }
}

// A server that accepts and closes at once still takes the whole text.
TEST_F(Transport, TcpPeerThatClosesAtOnceStillCountsAsSent)
{
    net_session net;
    sockaddr_in a{};
    plat::socket_t lfd = listen_loopback(&a);
    ASSERT_NE(lfd, plat::invalid_socket);
    // The server thread accepts one connection and closes it without reading a byte.
    std::thread server([lfd] {
        plat::socket_t c = accept(lfd, nullptr, nullptr);
        plat::close_socket(c);
    });
    auto vars = base_vars("127.0.0.1", ntohs(a.sin_port));
    vars.push_back({"SPA_SERVER_PROTO", "tcp"});
    home.write_rc(rc_stanza("web1", vars));
    auto r = run_knock({"dozeri", "-n", "web1", "-B", packet(), "-v", "-v"});
    // Joined before the checks, so the accept has happened and the listener can be closed.
    server.join();
    plat::close_socket(lfd);
    EXPECT_EQ(r.status, 0) << r.all();
    // With -v -v the client prints its byte count. It must equal the length of the SPA data, so
    // the whole text counted as sent.
    EXPECT_NE(r.out.find("send_spa_packet: bytes sent: " + std::to_string(spa_sent().size())),
              std::string::npos)
        << r.out;
}

// A peer that has already reset the connection must give an error, never a
// SIGPIPE that would end the whole process (the desktop application too).
TEST(TransportSend, ClosedPeerGivesAnErrorNotSigpipe)
{
    net_session net;
    sockaddr_in a{};
    plat::socket_t lfd = listen_loopback(&a);
    ASSERT_NE(lfd, plat::invalid_socket);

    plat::socket_t c = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    plat::socket_t s = accept(lfd, nullptr, nullptr);
    // Linger on with a time of zero makes close send a reset instead of an orderly end.
    linger lg{1, 0}; // close with a reset
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&lg), sizeof(lg));
    plat::close_socket(s);
    // Gives the reset time to reach the client socket before the sends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::string data(1000, 'x');
    long first = plat::send_all(c, data.data(), data.size());
    long second = plat::send_all(c, data.data(), data.size());
    // The first send can still succeed before the reset is noticed, so either failing is enough. A
    // SIGPIPE would instead end this test process.
    EXPECT_TRUE(first < 0 || second < 0);
    plat::close_socket(c);
    plat::close_socket(lfd);
}

TEST_F(Transport, PacketFileIsOwnerOnlyAndReplacedOrAppended)
{
    udp_listener udp;
    home.write_rc(rc_stanza("web1", base_vars("127.0.0.1", udp.port())));

    // Starts from a wider 0644 file, so the 0600 check shows that the replacement carries its own
    // mode.
    write_file(packet(), "old\n", 0644);
    ASSERT_EQ(run_knock({"dozeri", "-n", "web1", "-B", packet()}).status, 0);
    ASSERT_EQ(run_knock({"dozeri", "-n", "web1", "-B", packet()}).status, 0);
    auto lines = split_lines(read_file(packet()));
    EXPECT_EQ(lines.size(), 1u) << "replaced on every knock";
    if (has_file_modes()) {
        EXPECT_EQ(file_mode(packet()), 0600);
    }
    auto got = udp.wait_for(2, 1000);
    ASSERT_EQ(got.size(), 2u);
    // The single line is the second knock's datagram: -B keeps only the latest knock.
    EXPECT_EQ(lines[0], got[1]);

    const std::string appended = home.path("appended.txt");
    write_file(appended, "old\n", 0644);
    ASSERT_EQ(run_knock({"dozeri", "-n", "web1", "-B", appended, "-b"}).status, 0);
    ASSERT_EQ(run_knock({"dozeri", "-n", "web1", "-B", appended, "-b"}).status, 0);
    lines = split_lines(read_file(appended));
    // -b adds a line per knock after the existing "old" line: 1 + 2 = 3.
    ASSERT_EQ(lines.size(), 3u) << "one more line per knock";
    EXPECT_EQ(lines[0], "old");
    if (has_file_modes()) {
        EXPECT_EQ(file_mode(appended), 0600) << "an existing wider file is narrowed";
    }
}

#ifndef _WIN32
// -b appends only to a regular file of the user's with one name: a link is
// not followed (what it leads to keeps its text and mode) and a FIFO is not
// waited on; the knock goes out all the same. Plain -B puts a new file in
// the place of a link, and leaves a FIFO as it is.
TEST_F(Transport, PacketFileThatIsALinkOrAFifoIsNotWrittenThrough)
{
    udp_listener udp;
    home.write_rc(rc_stanza("web1", base_vars("127.0.0.1", udp.port())));
    const std::string target = home.path("target.txt");
    const std::string other = home.path("other-name.txt");
    struct tcase {
        const char *what;
        bool append;
        std::function<bool()> make;
        std::string kept; // the file that must keep its text and mode
        bool replaced; // -B wrote its new file at the path
    } cases[] = {
        {"-b, a link", true, [&] { return symlink(target.c_str(), packet().c_str()) == 0; }, target,
         false},
        {"-b, a second name", true, [&] { return link(other.c_str(), packet().c_str()) == 0; },
         other, false},
        {"-b, a FIFO", true, [&] { return mkfifo(packet().c_str(), 0600) == 0; }, "", false},
        {"-B, a link", false, [&] { return symlink(target.c_str(), packet().c_str()) == 0; },
         target, true},
        {"-B, a FIFO", false, [&] { return mkfifo(packet().c_str(), 0600) == 0; }, "", false},
    };
    for (const auto &c : cases) {
        // Cleared before each case so make() can create its link or FIFO at the path.
        std::remove(packet().c_str());
        write_file(target, "kept\n", 0644);
        write_file(other, "kept\n", 0644);
        ASSERT_TRUE(c.make()) << c.what;
        std::vector<std::string> args{"dozeri", "-n", "web1", "-B", packet()};
        if (c.append)
            args.push_back("-b");
        // Bounded run: opening a FIFO with no reader blocks, so a client that waited on it would
        // otherwise hold the test.
        auto r = run_knock_bounded(args);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.all();
        EXPECT_EQ(udp.wait_for(1, 3000).size(), 1u) << c.what;
        // A refused file write is reported on standard error, yet the exit status stays 0 and the
        // datagram above still went out.
        if (!c.replaced) {
            EXPECT_NE(r.err.find("write_spa_packet_data: "), std::string::npos) << c.what << "\n"
                                                                                << r.err;
        } else {
            EXPECT_EQ(r.err, "") << c.what;
            EXPECT_EQ(split_lines(read_file(packet())).size(), 1u) << c.what;
            EXPECT_EQ(file_mode(packet()), 0600) << c.what;
        }
        if (!c.kept.empty()) {
            EXPECT_EQ(read_file(c.kept), "kept\n") << c.what;
            EXPECT_EQ(file_mode(c.kept), 0644) << c.what;
        }
    }
}

// A packet file whose write the file-size limit stops is as it was before:
// -B keeps the old file, -b cuts what it appended away again; nothing is
// left beside it, and the knock goes out all the same.
TEST_F(Transport, PacketFileStoppedByTheFileSizeLimitIsAsItWas)
{
    udp_listener udp;
    home.write_rc(rc_stanza("web1", base_vars("127.0.0.1", udp.port())));
    const std::string old_text = "old packet\n";
    struct tcase {
        const char *what;
        bool append;
        long long limit;
    } cases[] = {
        {"-B, nothing fits", false, 0},
        {"-B, a part fits", false, 40},
        {"-b, nothing more fits", true, static_cast<long long>(old_text.size())},
        {"-b, a part fits", true, 40},
    };
    // Each case starts from the same 0600 file. The limit is what run_knock_limited allows for
    // file size: 0 or the old size lets nothing be written, and 40 lets only a part be written.
    for (const auto &c : cases) {
        write_file(packet(), old_text, 0600);
        std::vector<std::string> args{"dozeri", "-n", "web1", "--no-save-args", "-B", packet()};
        if (c.append)
            args.push_back("-b");
        auto r = run_knock_limited(args, c.limit);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.all();
        EXPECT_EQ(r.err, "write_spa_packet_data: File too large\n") << c.what;
        EXPECT_EQ(read_file(packet()), old_text) << c.what;
        // Only the rc file and the packet file remain, so no temporary or partial file is left
        // beside them.
        EXPECT_EQ(names_in(home.dir()), (std::vector<std::string>{".ziradova", "packet.txt"}))
            << c.what;
        EXPECT_EQ(udp.wait_for(1, 3000).size(), 1u) << c.what;
    }
    // Without a limit, one -b knock adds a second whole line after the untouched old one.
    ASSERT_EQ(run_knock({"dozeri", "-n", "web1", "--no-save-args", "-B", packet(), "-b"}).status,
              0);
    EXPECT_EQ(split_lines(read_file(packet())).size(), 2u);
}
#endif

TEST_F(Transport, PacketFileThatCannotBeWrittenDoesNotStopTheKnock)
{
    udp_listener udp;
    home.write_rc(rc_stanza("web1", base_vars("127.0.0.1", udp.port())));
    // The directory does not exist, so the write fails while the knock still goes out with status
    // 0.
    auto r = run_knock({"dozeri", "-n", "web1", "-B", home.path("no/such/dir/p.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("write_spa_packet_data: "), std::string::npos) << r.err;
    EXPECT_EQ(udp.wait_for(1, 1000).size(), 1u);
}

} // namespace
