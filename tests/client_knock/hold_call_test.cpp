// A child held inside a file write at the point a test picks, through the
// hold preload: first a small probe program, which shows what the hold does
// with the calls and with signals, then the dozeri program saving its
// arguments line.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "knock_fixture.h"

using namespace knock_test;

namespace {

// The probe writes "one\n", then "two\n" to its file, fdatasyncs and fsyncs
// it, and says "done".
struct HoldCase {
    hold_spec hold;
    bool held;
    const char *while_held; // the file while the call is held; nullptr: not there
};

// What is at path: its text, or nullopt when nothing is there.
std::optional<std::string> text_at(const std::string &path)
{
    if (!file_exists(path))
        return std::nullopt;
    return read_file(path);
}

std::optional<std::string> text_or_nothing(const char *text)
{
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

} // namespace

TEST(HoldCall, HoldsTheFirstMatchingCallWithWhatCameBeforeItInTheFile)
{
    temp_home home;
    const std::string file = home.path("probe.out");
    const HoldCase cases[] = {
        // After the first write's data, before the second write.
        {{"write", "probe.out"}, true, "one\n"},
        {{"write", "probe.out", "after"}, true, "one\n"},
        // Before the first write: the file made, nothing written.
        {{"write", "probe.out", "before"}, true, ""},
        // Any descriptor: the probe's first write is its file's.
        {{"write", ""}, true, "one\n"},
        {{"fdatasync", "probe.out"}, true, "one\ntwo\n"},
        {{"fsync", "probe.out"}, true, "one\ntwo\n"},
        {{"fsync", "probe.out", "after"}, true, "one\ntwo\n"},
        // The open that makes the file: before it, nothing is there; after
        // it, the file is, empty.
        {{"open", "probe.out"}, true, nullptr},
        {{"open", "probe.out", "before"}, true, nullptr},
        {{"open", "probe.out", "after"}, true, ""},
        {{"write", "no-such-name"}, false, nullptr},
        {{"open", "no-such-name"}, false, nullptr},
        // No call the shim holds, and no time it knows.
        {{"close", "probe.out"}, false, nullptr},
        {{"write", "probe.out", "during"}, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hold.call + " on '" + c.hold.path + "' " + c.hold.when);
        std::remove(file.c_str());
        held_process child(HOLD_CALL_PROBE, {"probe", file}, home.dir(), c.hold);
        ASSERT_EQ(child.holding(), c.held);
        if (c.held) {
            EXPECT_EQ(text_at(file), text_or_nothing(c.while_held));
            child.release();
        }
        // Held once only: a second hold would never be released.
        const held_result r = child.wait();
        EXPECT_EQ(r.exit_code(), 0) << r.all();
        EXPECT_EQ(r.out, "done\n");
        EXPECT_EQ(read_file(file), "one\ntwo\n");
    }
}

// Every form of open that a program calls is held, matched by the name it
// opens made absolute: HOLD_PATH is the file's whole path, which a form
// that opens it by a relative name never spells. The probe opens the
// directory and the file with O_PATH first: held after the call, the file
// is already cut to nothing, so the open held was the one that writes, not
// those. A failed open is held too, and its errno is the program's after
// the hold.
TEST(HoldCall, HoldsEveryFormOfOpenByTheAbsoluteNameItOpens)
{
    temp_home home;
    const std::string file = home.path("probe.out");
    struct open_case {
        std::string form;
        std::string when;
        bool there; // the file holds "old\n" at the start; else it is not there
        const char *while_held; // nullptr: not there
        const char *says; // the probe's last words
    };
    std::vector<open_case> cases;
    const char *makes[] = {"open", "open64", "openat", "openat64", "open-cwd", "openat-cwd"};
    const char *keeps[] = {"__open_2", "__open64_2", "__openat_2", "__openat64_2"};
    for (const char *form : makes) {
        cases.push_back({form, "", false, nullptr, "done\n"});
        cases.push_back({form, "after", false, "", "done\n"});
    }
    for (const char *form : makes)
        cases.push_back({form, "after", true, "", "done\n"});
    for (const char *form : keeps) {
        cases.push_back({form, "", true, "old\n", "done\n"});
        cases.push_back({form, "after", true, "", "done\n"});
    }
    const std::string enoent = "open: " + std::to_string(ENOENT) + "\n";
    for (const char *form : {"__open_2", "__openat64_2"})
        for (const char *when : {"before", "after"})
            cases.push_back({form, when, false, nullptr, enoent.c_str()});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form + ", " + (c.when.empty() ? "default" : c.when) +
                     (c.there ? ", a file there" : ", no file there"));
        std::remove(file.c_str());
        if (c.there)
            write_file(file, "old\n");
        held_process child(HOLD_CALL_PROBE, {"probe", file, c.form}, home.dir(),
                           {"open", file, c.when});
        ASSERT_TRUE(child.holding());
        EXPECT_EQ(text_at(file), text_or_nothing(c.while_held));
        child.release();
        const held_result r = child.wait();
        EXPECT_EQ(r.out, c.says) << r.all();
        if (std::string(c.says) == "done\n") {
            EXPECT_EQ(r.exit_code(), 0) << r.all();
            EXPECT_EQ(read_file(file), "one\ntwo\n");
        } else {
            EXPECT_EQ(r.exit_code(), 1) << r.all();
            EXPECT_FALSE(file_exists(file));
        }
    }
    // A name that no open of the probe's holds: nothing is held.
    for (const char *form : {"openat", "open-cwd"}) {
        SCOPED_TRACE(form);
        held_process child(HOLD_CALL_PROBE, {"probe", file, form}, home.dir(),
                           {"open", file + ".other"});
        EXPECT_FALSE(child.holding());
        const held_result r = child.wait();
        EXPECT_EQ(r.exit_code(), 0) << r.all();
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

// A release that comes after the held child has ended fails the row with how
// the child ended, and this program goes on: its write to a release pipe
// that has no reader any more raises no SIGPIPE here.
TEST(HoldCall, AReleaseAfterTheChildsEndFailsTheRowWithThatEnd)
{
    temp_home home;
    held_process child(HOLD_CALL_PROBE, {"probe", home.path("probe.out")}, home.dir(),
                       {"write", "probe.out"});
    ASSERT_TRUE(child.holding());
    ASSERT_EQ(kill(child.pid(), SIGKILL), 0);
    // Its end, left for wait() to collect.
    siginfo_t end{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &end, WEXITED | WNOWAIT), 0);
    EXPECT_NONFATAL_FAILURE(child.release(),
                            "it had been ended by signal " + std::to_string(SIGKILL));
    EXPECT_EQ(child.wait().term_signal(), SIGKILL);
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

// Held at the temporary file beside .dozeri.run: at its create, at the
// write of the saved line or at its sync. Before the create nothing is
// there yet; after it, or before the write, the file is there and empty;
// after the write, and at the sync, it holds the line; .dozeri.run is not
// there yet. Let go, the program ends as it would have, with the line in
// .dozeri.run and nothing beside it.
TEST_F(HeldDozeri, SavingTheArgumentsLineHeldThenReleased)
{
    const std::string line = dozeri_path() + " -n web1 -T \n";
    const struct {
        hold_spec hold;
        std::optional<std::string> while_held; // the temporary file's text
    } cases[] = {
        {{"fsync", "/.dozeri-"}, line},         {{"write", "/.dozeri-"}, line},
        {{"write", "/.dozeri-", "before"}, ""}, {{"open", "/.dozeri-"}, std::nullopt},
        {{"open", "/.dozeri-", "after"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hold.call + " " + c.hold.when);
        std::remove(home.path(".dozeri.run").c_str());
        held_dozeri child(knock, home.dir(), c.hold);
        ASSERT_TRUE(child.holding());
        const std::vector<std::string> names = beside_rc();
        if (c.while_held) {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].rfind(".dozeri-", 0), 0u) << names[0];
            EXPECT_EQ(read_file(home.path(names[0])), *c.while_held);
        } else {
            EXPECT_EQ(names, std::vector<std::string>{});
        }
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
