// A child held inside a file write at the point a test picks, through the
// hold preload: first a small probe program, which shows what the hold does
// with the calls and with signals, then the dozeri program saving its
// arguments line.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "knock_fixture.h"

using namespace knock_test;

namespace {

// The probe writes "one\n", then "two\n" to its file, fdatasyncs and fsyncs
// it, and says "done".
struct HoldCase {
    hold_spec hold;
    bool held;
    const char *while_held; // the file while the call is held
};

} // namespace

TEST(HoldCall, HoldsTheFirstMatchingCallWithWhatCameBeforeItInTheFile)
{
    temp_home home;
    const std::string file = home.path("probe.out");
    const HoldCase cases[] = {
        // After the first write's data, before the second write.
        {{"write", "probe.out"}, true, "one\n"},
        // Any descriptor: the probe's first write is its file's.
        {{"write", ""}, true, "one\n"},
        {{"fdatasync", "probe.out"}, true, "one\ntwo\n"},
        {{"fsync", "probe.out"}, true, "one\ntwo\n"},
        {{"write", "no-such-name"}, false, nullptr},
        // No call the shim holds.
        {{"close", "probe.out"}, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hold.call + " on '" + c.hold.path + "'");
        held_process child(HOLD_CALL_PROBE, {"probe", file}, home.dir(), c.hold);
        ASSERT_EQ(child.holding(), c.held);
        if (c.held) {
            EXPECT_EQ(read_file(file), c.while_held);
            child.release();
        }
        // Held once only: a second hold would never be released.
        const held_result r = child.wait();
        EXPECT_EQ(r.exit_code(), 0) << r.all();
        EXPECT_EQ(r.out, "done\n");
        EXPECT_EQ(read_file(file), "one\ntwo\n");
    }
}

// A signal that the program handles interrupts the hold without ending it:
// its handler runs and the call holds on; a signal whose default action ends
// the program ends it right there, before the rest is written.
TEST(HoldCall, AHandledSignalKeepsTheHoldAndADefaultActionEndsIt)
{
    temp_home home;
    const std::string file = home.path("probe.out");
    held_process child(HOLD_CALL_PROBE, {"probe", file}, home.dir(), {"write", "probe.out"});
    ASSERT_TRUE(child.holding());
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(kill(child.pid(), SIGUSR1), 0);
        ASSERT_TRUE(child.holding_again()) << round;
    }
    EXPECT_TRUE(child.wait_for_output("handled\nhandled\n"));
    EXPECT_EQ(read_file(file), "one\n");
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    const held_result r = child.wait();
    EXPECT_EQ(r.term_signal(), SIGTERM) << r.all();
    EXPECT_EQ(r.out, "handled\nhandled\n");
    EXPECT_EQ(read_file(file), "one\n");
}

namespace {

class HeldDozeri : public ::testing::Test {
protected:
    temp_home home;
    // A test-mode knock: it builds the message, sends nothing, and saves the
    // arguments line through a file beside .dozeri.run.
    const std::vector<std::string> knock = {"dozeri", "-n", "web1", "-T"};
    void SetUp() override
    {
        home.write_rc(rc_stanza("web1", {{"SPA_SERVER", "127.0.0.1"},
                                         {"SPA_SERVER_PORT", std::to_string(closed_port())},
                                         {"ALLOW_IP", "10.1.2.3"},
                                         {"ACCESS", "tcp/22"},
                                         {"KEY", "k1"},
                                         {"HMAC_KEY", "h1"}}));
    }
    // The names in the home directory other than the rc file.
    std::vector<std::string> beside_rc() const
    {
        std::vector<std::string> names = names_in(home.dir());
        std::erase(names, ".ziradova");
        return names;
    }
};

} // namespace

// Held at the sync or at the write of the saved line: the line is in the
// temporary file beside .dozeri.run, which is not there yet; let go, the program ends
// as it would have, with the line in .dozeri.run and nothing beside it.
TEST_F(HeldDozeri, SavingTheArgumentsLineHeldThenReleased)
{
    const std::string line = dozeri_path() + " -n web1 -T \n";
    for (const char *call : {"fsync", "write"}) {
        SCOPED_TRACE(call);
        std::remove(home.path(".dozeri.run").c_str());
        held_dozeri child(knock, home.dir(), {call, "/.dozeri-"});
        ASSERT_TRUE(child.holding());
        const std::vector<std::string> names = beside_rc();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].rfind(".dozeri-", 0), 0u) << names[0];
        EXPECT_EQ(read_file(home.path(names[0])), line);
        child.release();
        const held_result r = child.wait();
        EXPECT_EQ(r.exit_code(), 0) << r.all();
        EXPECT_NE(r.out.find("SPA Field Values:"), std::string::npos) << r.all();
        EXPECT_EQ(beside_rc(), std::vector<std::string>{".dozeri.run"});
        EXPECT_EQ(read_file(home.path(".dozeri.run")), line);
    }
}

TEST_F(HeldDozeri, KilledWhileHeld)
{
    held_dozeri child(knock, home.dir(), {"fsync", "/.dozeri-"});
    ASSERT_TRUE(child.holding());
    ASSERT_EQ(kill(child.pid(), SIGKILL), 0);
    const held_result r = child.wait();
    EXPECT_FALSE(r.exited());
    EXPECT_EQ(r.term_signal(), SIGKILL);
    EXPECT_FALSE(file_exists(home.path(".dozeri.run")));
}
