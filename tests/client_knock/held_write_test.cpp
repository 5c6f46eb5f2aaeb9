// The dozeri program stopped in the middle of each of its writes, at the
// point the hold preload picks (the temporary file's fsync, the append's
// write with its data in the file): whatever stopping signal comes there,
// the file at its place is as it was, nothing is beside it, and the next
// write goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "knock_fixture.h"

using namespace knock_test;

namespace {

const std::string RC = "[web1]\nSPA_SERVER 127.0.0.1\nALLOW_IP 10.1.2.3\nACCESS tcp/22\n"
                       "KEY k1\nHMAC_KEY h1\n";

// One writer of the program: what to run, where to hold it, and the file
// it writes with what that held before (empty: the file was not there).
struct writer_row {
    const char *what;
    std::vector<std::string> args;
    hold_spec hold;
    std::string file; // the name in the home directory
    std::string old_text;
};

class HeldWrite : public ::testing::Test {
protected:
    temp_home home;
    std::vector<writer_row> rows() const
    {
        const std::string packet = home.path("packet.txt");
        const std::string keys = home.path("keys.txt");
        return {
            {"the save",
             {"dozeri", "-n", "host1", "--save-rc-stanza", "-D", "127.0.0.2", "-T",
              "--no-save-args", "-a", "10.1.2.3", "--key-rijndael", "k2"},
             {"fsync", ".ziradova.updated"},
             ".ziradova",
             RC},
            {"the first rc file",
             {"dozeri", "--rc-file", home.path("new.rc"), "-T", "-D", "127.0.0.1", "-a", "10.1.2.3",
              "--key-rijndael", "k2", "--no-save-args"},
             {"fsync", "/.dozeri-"},
             "new.rc",
             ""},
            {"the saved arguments",
             {"dozeri", "-n", "web1", "-T"},
             {"fsync", "/.dozeri-"},
             ".dozeri.run",
             "dozeri -n web1 -f 30 \n"},
            {"the key file (-K)",
             {"dozeri", "-k", "-K", keys},
             {"fsync", "/.dozeri-"},
             "keys.txt",
             "KEY_BASE64: old\nHMAC_KEY_BASE64: old\n"},
            {"the packet file (-B)",
             {"dozeri", "-n", "web1", "-T", "--no-save-args", "-B", packet},
             {"fsync", "/.dozeri-"},
             "packet.txt",
             "old packet\n"},
            {"the appended packet file (-b)",
             {"dozeri", "-n", "web1", "-T", "--no-save-args", "-b", "-B", packet},
             {"write", "packet.txt"},
             "packet.txt",
             "old packet\n"},
            {"a new appended packet file (-b)",
             {"dozeri", "-n", "web1", "-T", "--no-save-args", "-b", "-B", packet},
             {"write", "packet.txt"},
             "packet.txt",
             ""},
        };
    }
    // The home directory as each row starts it.
    void start(const writer_row &w) const
    {
        for (const std::string &name : names_in(home.dir()))
            std::remove(home.path(name).c_str());
        home.write_rc(RC);
        if (!w.old_text.empty())
            write_file(home.path(w.file), w.old_text);
    }
    std::vector<std::string> names_before(const writer_row &w) const
    {
        std::vector<std::string> names{".ziradova"};
        if (!w.old_text.empty() && w.file != ".ziradova")
            names.push_back(w.file);
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Every stopping signal a user sends (or a closed pipe raises) in the middle
// of each write: the program ends by that signal, the file is byte for byte
// what it was (or still not there), nothing is left beside it, and the same
// write goes through afterwards in the home that the stop left.
TEST_F(HeldWrite, StopInTheMiddleOfEveryWriteLeavesTheOldFileAndNothingBeside)
{
    for (const writer_row &w : rows()) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            const std::string row = std::string(w.what) + ", " + strsignal(sig);
            start(w);
            held_dozeri child(w.args, home.dir(), w.hold);
            ASSERT_TRUE(child.holding()) << row;
            ASSERT_EQ(kill(child.pid(), sig), 0) << row;
            const held_result r = child.wait();
            EXPECT_EQ(r.term_signal(), sig) << row << "\n" << r.all();
            if (w.old_text.empty())
                EXPECT_FALSE(file_exists(home.path(w.file))) << row;
            else
                EXPECT_EQ(read_file(home.path(w.file)), w.old_text) << row;
            EXPECT_EQ(names_in(home.dir()), names_before(w)) << row;
        }
        // The next one, in the home as the last stop left it, is not held up
        // by anything that stop left there.
        auto again = run_dozeri_process(w.args, home.dir(), true);
        EXPECT_EQ(again.status, 0) << w.what << "\n" << again.all();
        EXPECT_NE(read_file(home.path(w.file)), w.old_text) << w.what;
        std::vector<std::string> written = names_before(w);
        if (w.old_text.empty())
            written.push_back(w.file);
        std::sort(written.begin(), written.end());
        EXPECT_EQ(names_in(home.dir()), written) << w.what;
    }
}

// The end of the tray application, quick_exit on the main thread, while a
// writer on another thread is inside its step: its temporary file made (the
// hold comes after the real create) and not yet in the list of files in
// flight. From then on no writer makes a new file, the undo waits for the
// step, and it takes the file back. The helper's second writer, once
// refused, lets the hold go itself: within the undo's wait, which the test's
// own pace could not be sure to meet.
TEST_F(HeldWrite, QuickExitWaitsForAWriterInsideItsStepAndTakesItsFileBack)
{
    const std::string target = home.path("target.txt");
    write_file(target, "old contents\n");
    held_process child(
        QUICK_EXIT_WRITER, {"quick_exit_writer", target}, home.dir(),
        {.call = "open", .path = "/.dozeri-", .when = "after", .child_releases = true});
    ASSERT_TRUE(child.holding()) << child.wait().all();
    const held_result r = child.wait();
    EXPECT_NE(r.out.find("refused: the process is ending"), std::string::npos)
        << "no writer was refused after quick_exit\n"
        << r.all();
    EXPECT_EQ(r.exit_code(), 0) << r.all();
    EXPECT_EQ(read_file(target), "old contents\n");
    EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{"target.txt"});
}

} // namespace
