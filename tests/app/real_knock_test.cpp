// The whole path of one knock: model -> pool -> bridge -> knock client ->
// UDP datagram on a local listener, decoded with the message library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_data.h"
#include "config.h"
#include "fakes.h"
#include "net_fixtures.h"
#include "qel.h"

using namespace ziruduz;
namespace fs = std::filesystem;

namespace {

// The decoder below gets these raw bytes, while the rc file gets them in base64.
const std::string kKey(32, 'k'); // raw Rijndael key
const std::string kHmac(64, 'h'); // raw HMAC key

// Standard padded base64. Each 3 bytes become 4 characters. One leftover byte gives 2 characters
// plus "==", and two give 3 characters plus "=". Example: kKey's 32 bytes are 10 full groups and 2
// leftover bytes, giving 43 characters and one '='.
std::string base64(const std::string &raw)
{
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // i + 2 < size keeps a whole group of three inside the string, so the loop ends with 0, 1 or 2
    // bytes left.
    for (; i + 2 < raw.size(); i += 3) {
        unsigned v = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8 |
                     (unsigned char)raw[i + 2];
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += t[v >> 6 & 63];
        out += t[v & 63];
    }
    if (raw.size() - i == 1) {
        unsigned v = (unsigned char)raw[i] << 16;
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += "==";
    } else if (raw.size() - i == 2) {
        unsigned v = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8;
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += t[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// A temporary home directory holding the rc file; HOME and USERPROFILE
// point at it while it lives.
class TempHome {
public:
    // mkdtemp replaces XXXXXX in tmpl with a new directory's name. The rc file gets owner-only
    // read and write permissions. The old HOME and USERPROFILE are saved before being overwritten
    // so the destructor can put them back.
    explicit TempHome(const std::string &rc)
    {
        char tmpl[] = "/tmp/ziruduz-home-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::ofstream(dir_ / ".ziradova") << rc;
        fs::permissions(dir_ / ".ziradova", fs::perms::owner_read | fs::perms::owner_write);
        save("HOME", old_home_);
        save("USERPROFILE", old_profile_);
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("USERPROFILE", dir_.c_str(), 1);
    }
    ~TempHome()
    {
        restore("HOME", old_home_);
        restore("USERPROFILE", old_profile_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path rc() const { return dir_ / ".ziradova"; }

private:
    // An unset variable leaves slot empty, which restore later turns into unsetenv rather than an
    // empty value.
    static void save(const char *name, std::optional<std::string> &slot)
    {
        if (const char *v = std::getenv(name))
            slot = v;
    }
    static void restore(const char *name, const std::optional<std::string> &slot)
    {
        if (slot)
            ::setenv(name, slot->c_str(), 1);
        else
            ::unsetenv(name);
    }
    fs::path dir_;
    std::optional<std::string> old_home_, old_profile_;
};

std::string stanza(const std::string &name, std::uint16_t port, bool with_key)
{
    std::string s = "[" + name +
                    "]\n"
                    "SPA_SERVER 127.0.0.1\n"
                    "SPA_SERVER_PORT " +
                    std::to_string(port) +
                    "\n"
                    "SPA_SERVER_PROTO udp\n"
                    "ALLOW_IP 10.0.0.1\n"
                    "ACCESS tcp/22\n";
    if (with_key)
        s += "KEY_BASE64 " + base64(kKey) +
             "\n"
             "HMAC_KEY_BASE64 " +
             base64(kHmac) +
             "\n"
             "USE_HMAC Y\n";
    return s;
}

// A parse failure gives no nodes, which the tests' ASSERT on the node count then catches.
std::vector<Node> nodes_of(const TempHome &home)
{
    auto config = Config::parse_file(home.rc().string());
    return config ? Node::from_config(*config) : std::vector<Node>{};
}

} // namespace

TEST(RealKnock, DatagramFromTheStanzaDecodesWithTheLibrary)
{
    testing_support::UdpListener server;
    TempHome home(stanza("web", server.port(), true));
    testing_support::RecordingSink sink;
    AppData data(sink.sink()); // the application's pool, bridge and probe
    data.nodes = nodes_of(home);
    ASSERT_EQ(data.nodes.size(), 1u);
    ASSERT_EQ(data.nodes[0].ports.size(), 1u);

    // Starts node 0's knock. The datagram is awaited first, then the two posts.
    data.execute_task(0);
    auto datagram = server.receive(10000);
    ASSERT_FALSE(datagram.empty()) << "no knock arrived";
    ASSERT_TRUE(sink.wait_for_count(2, 10000)); // the knock's end and port 22's result
    auto posted = sink.posted();
    // Among the posts, the knock's end must appear exactly once.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), TaskTag(CallZiruduZommand{0})), 1);
    // Handing the posts back to the model ends the running knock, so nothing is running
    // afterwards.
    data.handle_actions(std::span<const TaskTag>(posted));
    EXPECT_FALSE(data.running);

    std::string wire(datagram.begin(), datagram.end());
    qel_ctx_t ctx = nullptr;
    // Decodes with the same raw keys the stanza carries in base64, using CBC and SHA-256 HMAC.
    // Only rc 0 lets the message be read.
    int rc = qel_new_with_data(&ctx, wire.c_str(), kKey.data(), static_cast<int>(kKey.size()),
                               QEL_ENC_MODE_CBC, kHmac.data(), static_cast<int>(kHmac.size()),
                               QEL_HMAC_SHA256);
    ASSERT_EQ(rc, 0) << qel_errstr(rc);
    const char *msg = nullptr;
    ASSERT_EQ(qel_get_spa_message(ctx, &msg), 0);
    EXPECT_STREQ(msg, "10.0.0.1,tcp/22");
    qel_destroy(ctx);
}

TEST(RealKnock, StanzaWithoutKeyFailsItsKnockAndTheQueueMovesOn)
{
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty >= 0) {
        ::close(tty);
        GTEST_SKIP() << "a terminal is attached: the key prompt would wait for it";
    }
    testing_support::UdpListener server;
    TempHome home(stanza("nokey", server.port(), false) + stanza("good", server.port(), true));
    testing_support::RecordingSink sink;
    AppData data(sink.sink());
    data.nodes = nodes_of(home);
    ASSERT_EQ(data.nodes.size(), 2u);
    // Indices are picked by name, so the order of sections in the config does not matter.
    std::uint64_t nokey = data.nodes[0].name == "nokey" ? 0 : 1;
    std::uint64_t good = 1 - nokey;
    for (auto &n : data.nodes)
        n.ports.clear(); // only the knocks matter here

    // nokey runs first and good waits in the queue. Once nokey's end is handled, good must be
    // running and its datagram must arrive.
    data.execute_task(nokey);
    data.execute_task(good);
    ASSERT_TRUE(sink.wait_for_count(1, 10000)) << "the failed knock did not end";
    data.handle_actions(std::span<const TaskTag>(sink.posted()));
    EXPECT_EQ(data.running, std::optional<TaskTag>(CallZiruduZommand{good}));
    EXPECT_FALSE(server.receive(10000).empty()) << "the next knock was not sent";
    // The second post is the good knock's end.
    ASSERT_TRUE(sink.wait_for_count(2, 10000));
}

TEST(RealKnock, StanzaTheClientRefusesFailsItsKnockAndTheApplicationGoesOn)
{
    // The client finds no such stanza (or a broken one): a configuration
    // error that comes back as a status, not as the end of the process.
    testing_support::UdpListener server;
    TempHome home(stanza("good", server.port(), true) +
                  "[broken]\nSPA_SERVER_PORT 1\nACCESS tcp/1\n");
    testing_support::RecordingSink sink;
    AppData data(sink.sink());
    data.nodes = nodes_of(home);
    ASSERT_EQ(data.nodes.size(), 2u);
    // A copy of node 0 whose name matches no section in the rc file, given index 2 after the two
    // parsed nodes.
    Node absent = data.nodes[0];
    absent.name = "absent";
    absent.index = 2;
    data.nodes.push_back(absent);
    for (auto &n : data.nodes)
        n.ports.clear();
    std::uint64_t broken = data.nodes[0].name == "broken" ? 0 : 1;
    std::uint64_t good = 1 - broken;

    // Three knocks are queued: absent, then broken, then good. Each end is handled, in posting
    // order, before waiting for the next.
    data.execute_task(2);
    data.execute_task(broken);
    data.execute_task(good);
    for (std::size_t ended = 1; ended <= 3; ++ended) {
        ASSERT_TRUE(sink.wait_for_count(ended, 10000)) << "knock " << ended << " did not end";
        // Handling one end at a time lets the model start the next queued knock before the
        // following wait.
        data.handle_action(sink.posted()[ended - 1]);
    }
    // After three handled ends nothing is running. The good knock's datagram, already sent, is
    // still read from the socket.
    EXPECT_FALSE(data.running);
    EXPECT_FALSE(server.receive(5000).empty()) << "the good stanza's knock was not sent";
}
