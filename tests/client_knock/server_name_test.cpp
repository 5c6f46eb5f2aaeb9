// A server name is never cut to fit its field: a shorter name is another
// host, and the packet with its keys' authority would go there. Whatever
// gives the name (rc file, -D, the HTTP proxy), one character too many ends
// the knock with status 1 and nothing sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knock_fixture.h"

using namespace knock_test;

namespace {

// 127.0.0.1 written as one hexadecimal number, 49 characters: the longest
// name the field holds. One more digit makes a name that is no address at
// all, but cut back to 49 characters it would be this one again: a cut
// would send the knock to a host the user never named.
const std::string kFits = "0x" + std::string(39, '0') + "7f000001";
const std::string kOneMore = kFits + "9";

TEST(ServerName, LongerThanItsFieldIsRefusedNeverCut)
{
    ASSERT_EQ(kFits.size(), 49u);
    temp_home home;
    udp_listener udp;
    tcp_listener proxy;
    const std::string proxy_port = std::to_string(proxy.port());

    struct tcase {
        const char *what;
        std::string rc_server; // SPA_SERVER of the stanza, none when empty
        std::vector<std::string> args;
        std::string err; // part of standard error; the knock fails
        bool to_proxy = false; // where a good knock goes
    } cases[] = {
        {"rc name that fills the field", kFits, {}, ""},
        {"rc name one longer",
         kOneMore,
         {},
         "SPA_SERVER value is longer than 49 characters.\n"
         "Parameter error in " +
             home.path(".ziradova") + ", line 2: var=SPA_SERVER, val=" + kOneMore + "\n"},
        {"-D that fills the field", "", {"-D", kFits}, ""},
        {"-D one longer",
         "",
         {"-D", kOneMore},
         "--destination value is longer than 49 characters.\n"},
        {"proxy host that fills the field",
         "spa.example.org",
         {"-H", kFits + ":" + proxy_port},
         "",
         true},
        {"proxy host one longer",
         "spa.example.org",
         {"-H", kOneMore + ":" + proxy_port},
         "HTTP proxy host is longer than 49 characters.\nsend_spa_packet: packet not sent.\n"},
        {"proxy host of 1950 characters",
         "spa.example.org",
         {"-H", "http://" + std::string(1950, 'p')},
         "HTTP proxy host is longer than 49 characters.\nsend_spa_packet: packet not sent.\n"},
    };
    std::size_t requests = 0;
    for (const auto &c : cases) {
        rc_vars vars;
        if (!c.rc_server.empty())
            vars.push_back({"SPA_SERVER", c.rc_server});
        vars.insert(vars.end(), {{"SPA_SERVER_PORT", std::to_string(udp.port())},
                                 {"ALLOW_IP", "10.1.2.3"},
                                 {"ACCESS", "tcp/22"},
                                 {"KEY", "secretkey1"}});
        home.write_rc(rc_stanza("web1", vars));
        std::vector<std::string> args{"dozeri", "-n", "web1", "--no-save-args"};
        args.insert(args.end(), c.args.begin(), c.args.end());

        auto r = run_knock(args);
        if (!c.err.empty()) {
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.all();
        // A good knock arrives where it was sent: the listener on 127.0.0.1.
        if (c.to_proxy) {
            ++requests;
            EXPECT_EQ(proxy.wait_for(requests, 3000).size(), requests) << c.what;
        } else {
            EXPECT_EQ(udp.wait_for(1, 3000).size(), 1u) << c.what;
        }
    }
    // The refused knocks sent nothing: every datagram was taken by its good
    // case, and the proxy saw only the good requests.
    EXPECT_TRUE(udp.wait_for(1, 300).empty());
    EXPECT_EQ(proxy.wait_for(requests + 1, 300).size(), requests);
}

} // namespace
