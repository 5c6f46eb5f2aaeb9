/*
 * Tests check_health, which probes a TCP host and port and returns PortState::Connected or
 * PortState::Disconnected, logging one info line when a probe fails. A table of cases covers a
 * listening port, a refused port, an unresolvable host, an empty host and ports that do not fit 16
 * bits. For each case it checks the result, the exact or leading text of the log line, and the
 * line's source file and level. Further tests show that only the first address localhost resolves
 * to is tried, that a successful probe closes without sending data, and that an unanswered connect
 * gives up after about five seconds.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bridge.h"
#include "log_capture.h"
#include "net_fixtures.h"

using namespace ziruduz;
using testing_support::closed_port;
using testing_support::LogCapture;
using testing_support::SaturatedListener;
using testing_support::TcpListener;

namespace {

// One row of the table. The port is 64-bit so that values above 65535, up to UINT64_MAX, can reach
// check_health and exercise its rejection.
struct ProbeCase {
    const char *what;
    std::string host;
    std::uint64_t port;
    PortState expected;
    // Expected log line: exact when `exact`, else a prefix. Empty: no line.
    std::string log;
    bool exact;
};

// compare looks only at the first prefix.size() characters of s, so an s shorter than the prefix
// never matches.
bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(CheckHealth, ResultsAndLogLines)
{
    TcpListener open;
    const std::uint16_t closed = closed_port();
    const std::string closed_addr = "127.0.0.1:" + std::to_string(closed);

    const ProbeCase cases[] = {
        {"listening port", "127.0.0.1", open.port(), PortState::Connected, "", true},
        {"closed port", "127.0.0.1", closed, PortState::Disconnected,
         "connect " + closed_addr + ", error Connection refused", true},
        {"unresolvable name", "no-such-host.invalid", 22, PortState::Disconnected,
         "Failed to parse address: no-such-host.invalid:22, error ", false},
        {"port above 65535", "127.0.0.1", 70000, PortState::Disconnected,
         "Failed to parse address: 127.0.0.1:70000, error invalid port value", true},
        {"largest port number text", "127.0.0.1", UINT64_MAX, PortState::Disconnected,
         "Failed to parse address: 127.0.0.1:18446744073709551615, error ", false},
        {"empty host", "", 22, PortState::Disconnected, "Failed to parse address: :22, error ",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each row, so a row sees only its own log lines.
        LogCapture log;
        EXPECT_EQ(check_health(c.host, c.port), c.expected);
        auto lines = log.lines();
        if (c.log.empty()) {
            // gtest builds the streamed message only when the expectation fails, that is when
            // lines holds something, so front() is never called on an empty list.
            EXPECT_TRUE(lines.empty()) << lines.front().text;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        if (c.exact) {
            EXPECT_EQ(lines[0].text, c.log);
        } else {
            EXPECT_TRUE(starts_with(lines[0].text, c.log)) << lines[0].text;
            // The resolver's description of the error follows.
            EXPECT_GT(lines[0].text.size(), c.log.size());
        }
        // Every diagnostic carries the source position it comes from.
        EXPECT_NE(lines[0].file.find("check_health.cpp"), std::string::npos) << lines[0].file;
        EXPECT_GT(lines[0].line, 0);
        EXPECT_EQ(lines[0].type, QtInfoMsg);
    }
}

TEST(CheckHealth, OnlyTheFirstResolvedAddressIsProbed)
{
    // The listener answers on 127.0.0.1 only. Where localhost resolves to
    // ::1 first, the probe must fail although its second address would
    // answer; where 127.0.0.1 comes first, it connects.
    TcpListener open;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *res = nullptr;
    ASSERT_EQ(::getaddrinfo("localhost", std::to_string(open.port()).c_str(), &hints, &res), 0);
    const bool first_is_ipv4_loopback =
        res->ai_family == AF_INET &&
        reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    ::freeaddrinfo(res);
    LogCapture log;
    EXPECT_EQ(check_health("localhost", open.port()),
              first_is_ipv4_loopback ? PortState::Connected : PortState::Disconnected);
    // A failed probe of the first address leaves exactly one log line, and a successful one leaves
    // none.
    EXPECT_EQ(log.texts().size(), first_is_ipv4_loopback ? 0u : 1u);
}

TEST(CheckHealth, ConnectionIsClosedAtOnceWithoutData)
{
    TcpListener server;
    ASSERT_EQ(check_health("127.0.0.1", server.port()), PortState::Connected);
    int conn = server.accept_one(2000);
    ASSERT_GE(conn, 0);
    char buf[16];
    // End of stream straight away: nothing was sent before the close.
    EXPECT_EQ(::read(conn, buf, sizeof buf), 0);
    ::close(conn);
}

TEST(CheckHealth, UnansweredConnectTimesOutAfterFiveSeconds)
{
    SaturatedListener server;
    if (!server.saturated())
        GTEST_SKIP() << "this network stack answers connects to a full accept queue";
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check_health("127.0.0.1", server.port()), PortState::Disconnected);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // 4900 rather than 5000 leaves a little room for clock granularity below the five-second
    // bound.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    // Far below the system's own connect time-out (minutes), far above
    // what a loaded machine adds to five seconds.
    EXPECT_LT(elapsed, std::chrono::milliseconds(30000));
    auto lines = log.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        starts_with(lines[0], "connect 127.0.0.1:" + std::to_string(server.port()) + ", error "))
        << lines[0];
}
