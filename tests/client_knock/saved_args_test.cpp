// The saved-arguments file .dozeri.run (save, replay, show-last, limits) and
// the start-of-call echo, neither of which may ever hold a key in the clear.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "key_spellings.h"
#include "knock_fixture.h"
#include "sized_files.h"
#ifndef _WIN32
#include "file_kinds.h"
#include "skipped_row.h"
#endif

using namespace knock_test;

namespace {

const std::string KEY = "secretkey1";
const std::string HMAC_KEY = "hmacsecret2";

// The line that refuses a word spelling a key, as it names the word.
std::string refusal(const std::string &shown)
{
    return "[*] Refusing " + shown + (shown.back() == '=' ? "********" : "") +
           ": it spells a key option but would not be read as one.\n";
}

class SavedArgs : public ::testing::Test {
protected:
    temp_home home;
    udp_listener udp;
    std::string run_file() const { return home.path(".dozeri.run"); }

    void SetUp() override
    {
        home.write_rc(rc_stanza("web1", {{"SPA_SERVER", "127.0.0.1"},
                                         {"SPA_SERVER_PORT", std::to_string(udp.port())},
                                         {"ALLOW_IP", "10.1.2.3"},
                                         {"ACCESS", "tcp/22"},
                                         {"KEY", KEY},
                                         {"HMAC_KEY", HMAC_KEY}}));
    }
};

TEST_F(SavedArgs, KnockSavesItsWordsOwnerOnly)
{
    write_file(run_file(), "older line\n", 0644);
    auto r = run_knock({"dozeri", "-n", "web1"});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(read_file(run_file()), "dozeri -n web1 \n");
    if (has_file_modes()) {
        EXPECT_EQ(file_mode(run_file()), 0600) << "narrowed even though it existed wider";
    }
}

TEST_F(SavedArgs, ReplayUsesTheSavedWordsAndLeavesTheFile)
{
    ASSERT_EQ(run_knock({"dozeri", "-n", "web1", "-f", "30"}).status, 0);
    const std::string saved = read_file(run_file());
    EXPECT_EQ(saved, "dozeri -n web1 -f 30 \n");
    ASSERT_EQ(udp.wait_for(1, 1000).size(), 1u);

    // The replay's own arguments do not count; the saved ones do.
    auto r = run_knock({"dozeri", "-l", "-f", "99", "-v"});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(read_file(run_file()), saved);
    auto got = udp.wait_for(1, 1000);
    ASSERT_EQ(got.size(), 1u);
    auto d = decode_spa(got[0], KEY, HMAC_KEY, QEL_HMAC_SHA256);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.client_timeout, 30u) << "-f 99 of the call does not count";
    EXPECT_NE(r.out.find("Executing: dozeri -n web1 -f 30 \n"), std::string::npos)
        << "the call's own -v logs the replayed line";
    EXPECT_EQ(r.out.find("SPA Field Values:"), std::string::npos)
        << "the replayed options have no -v of their own";
}

TEST_F(SavedArgs, ReplayIsQuietWithoutVerbose)
{
    write_file(run_file(), "dozeri -n web1 -v \n");
    auto r = run_knock({"dozeri", "-l"});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.out.find("Executing: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SPA Field Values:"), std::string::npos) << "the replayed -v counts";
}

// A saved line is read as a command line: a word in it that spells a key
// but would be read as something else is refused there too, before the
// replay reads it (-K would write a key file named "EY=..."). Shown, such a
// line masks what the echo would mask, the words left over included, as a
// line saved by hand or by an earlier version may hold them.
TEST_F(SavedArgs, SavedWordThatSpellsAKeyIsRefusedAndNeverShown)
{
    const std::string cwd = home.path("cwd");
    ASSERT_TRUE(std::filesystem::create_directory(cwd));
    const scoped_cwd in_cwd(cwd);
    const std::string key = "K3yZq9";
    const std::string line = "dozeri -n web1  -KEY=" + key + " \n";
    write_file(run_file(), line);
    auto r = run_knock({"dozeri", "-l", "-v"});
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_NE(r.out.find("Executing: dozeri -n web1  -KEY=******** \n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(key), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "[*] Refusing -KEY=********: it spells a key option but would not be read "
                     "as one.\n");
    EXPECT_EQ(names_in(cwd), std::vector<std::string>{});
    EXPECT_EQ(read_file(run_file()), line);
    EXPECT_TRUE(udp.wait_for(1, 100).empty());

    const struct {
        std::string saved, shown;
    } lines[] = {
        {line, "dozeri -n web1  -KEY=******** \n"},
        {"dozeri -n --key-rijndael=" + key + " -T \n", "dozeri -n --key-rijndael=******** -T \n"},
        {"dozeri -T -n web1 " + key + " \n", "dozeri -T -n web1 ******** \n"},
        {"dozeri -T -- " + key + "\n", "dozeri -T -- ********\n"},
        {"dozeri\t-n web1 -T\n", "dozeri\t-n web1 -T\n"},
    };
    for (const auto &l : lines) {
        write_file(run_file(), l.saved);
        auto shown = run_knock({"dozeri", "--show-last"});
        EXPECT_EQ(shown.status, 0) << l.saved << shown.all();
        EXPECT_NE(shown.out.find("Last dozeri client command line: " + l.shown), std::string::npos)
            << shown.out;
        EXPECT_EQ(shown.out.find(key), std::string::npos) << shown.out;
    }
}

TEST_F(SavedArgs, ReplayWordLimit)
{
    // 28 words replay; 29 do not. -v repeated keeps every word an option.
    auto line = [](int words) {
        std::string s = "dozeri -n web1";
        for (int i = 3; i < words; ++i)
            s += " -v";
        return s + "\n";
    };
    write_file(run_file(), line(28));
    EXPECT_EQ(run_knock({"dozeri", "-l"}).status, 0);
    write_file(run_file(), line(29));
    EXPECT_EQ(run_knock({"dozeri", "-l"}).status, 1);
}

TEST_F(SavedArgs, ReplayOfAMissingOrEmptyFile)
{
    auto r = run_knock({"dozeri", "-l"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not open args file: " + run_file()), std::string::npos);

    // An empty file gives the second options pass no words at all, so it has
    // no destination and fails there.
    write_file(run_file(), "");
    EXPECT_EQ(run_knock({"dozeri", "-l"}).status, 1);
    EXPECT_TRUE(udp.wait_for(1, 100).empty());
}

TEST_F(SavedArgs, ShowLast)
{
    auto missing = run_knock({"dozeri", "--show-last"});
    EXPECT_EQ(missing.status, 1);

    write_file(run_file(), "dozeri -n web1 \n");
    auto r = run_knock({"dozeri", "--show-last"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Last dozeri client command line: dozeri -n web1 \n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(run_file()), "dozeri -n web1 \n");
    EXPECT_TRUE(udp.wait_for(1, 100).empty());

    write_file(run_file(), "");
    auto empty = run_knock({"dozeri", "--show-last"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.out.find("Could not read line from file: " + run_file()), std::string::npos);

    // A replayed --show-last ends the call once the options are read.
    write_file(run_file(), "dozeri --show-last \n");
    EXPECT_EQ(run_knock({"dozeri", "-l"}).status, 0);
    EXPECT_TRUE(udp.wait_for(1, 100).empty());
}

// No saved-arguments file above 4 MiB is replayed or shown, though only its
// first line is read: the readers of the client share one bound.
TEST_F(SavedArgs, FileAboveTheBoundIsNeitherReplayedNorShown)
{
    const std::string refused =
        "[*] Refusing to use " + run_file() + ": it is larger than 4 MiB.\n";
    for (const auto &c : sized_files::around_bound) {
        ASSERT_TRUE(sized_files::make(run_file(), "dozeri -n web1 \n", c.size)) << c.what;
        auto r = run_knock({"dozeri", "-l"});
        EXPECT_EQ(r.status, c.read ? 0 : 1) << c.what << "\n" << r.all();
        EXPECT_EQ(r.err, c.read ? "" : refused) << c.what;
        EXPECT_EQ(udp.wait_for(1, c.read ? 3000 : 100).size(), c.read ? 1u : 0u) << c.what;

        auto shown = run_knock({"dozeri", "--show-last"});
        EXPECT_EQ(shown.status, c.read ? 0 : 1) << c.what;
        EXPECT_EQ(shown.err, c.read ? "" : refused) << c.what;
        EXPECT_EQ(shown.out.find("Last dozeri client command line: dozeri -n web1 \n") !=
                      std::string::npos,
                  c.read)
            << c.what << "\n"
            << shown.out;
    }
}

#ifndef _WIN32
// -l runs the saved line as a command line, --show-last prints it: only a
// regular file of the current user that no one else can write is read,
// after following a symbolic link, and nothing is waited on.
TEST_F(SavedArgs, FileThatSomeoneElseControlsIsNeitherReplayedNorShown)
{
    for (const file_kinds::kind &k : file_kinds::all()) {
        for (const char *option : {"-l", "--show-last"}) {
            const std::string what = std::string(k.name) + " " + option;
            const file_kinds::made m = file_kinds::make(k, run_file(), "dozeri -n web1 \n");
            if (!m.skip.empty()) {
                skip_row(m.skip);
                continue;
            }
            ASSERT_TRUE(m.ok) << m.error;
            const bool read = file_kinds::is_read(k.expect);
            const std::string err = file_kinds::client_says(k.expect, run_file());
            auto r = run_knock_bounded({"dozeri", option});
            EXPECT_EQ(r.status, read ? 0 : 1) << what << "\n" << r.all();
            EXPECT_EQ(r.err, err) << what;
            const bool replayed = read && std::string(option) == "-l";
            EXPECT_EQ(udp.wait_for(1, replayed ? 3000 : 100).size(), replayed ? 1u : 0u) << what;
        }
    }
    file_kinds::remove(run_file());
}

// The knock writes its line only into a regular file of the user's with one
// name, never through a link into another file, never into a FIFO (which
// would wait for a reader): anything else fails the knock before anything is
// sent, and what the link leads to keeps its text and mode.
TEST_F(SavedArgs, FileThatIsNoPlainFileOfTheUsersIsNotWritten)
{
    const std::string old_text = "older line\n";
    struct row {
        std::string what;
        std::function<file_kinds::made()> make;
        bool written;
        std::string kept; // the other file that must keep its text and mode
        unsigned target_mode; // and that mode
    };
    std::vector<row> rows;
    for (const file_kinds::kind &k : file_kinds::all()) {
        const bool linked = k.how == file_kinds::shape::link;
        rows.push_back({k.name, [&, k] { return file_kinds::make(k, run_file(), old_text); },
                        k.how == file_kinds::shape::plain && !k.other_owner,
                        linked ? file_kinds::target_of(run_file()) : "", k.mode});
    }
    const std::string other = home.path("other-name.run");
    rows.push_back({"a second name of another file",
                    [&] {
                        file_kinds::made m;
                        file_kinds::remove(run_file());
                        write_file(other, old_text, 0644);
                        m.ok = link(other.c_str(), run_file().c_str()) == 0;
                        m.error = m.ok ? "" : "link failed";
                        return m;
                    },
                    false, other, 0644});
    for (const row &w : rows) {
        const file_kinds::made m = w.make();
        if (!m.skip.empty()) {
            skip_row(m.skip);
            continue;
        }
        ASSERT_TRUE(m.ok) << w.what << ": " << m.error;
        auto r = run_knock_bounded({"dozeri", "-n", "web1"});
        if (w.written) {
            EXPECT_EQ(r.status, 0) << w.what << "\n" << r.all();
            EXPECT_EQ(read_file(run_file()), "dozeri -n web1 \n") << w.what;
            EXPECT_EQ(file_mode(run_file()), 0600) << w.what;
            EXPECT_EQ(udp.wait_for(1, 3000).size(), 1u) << w.what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << w.what << "\n" << r.all();
        EXPECT_NE(r.err.find("Could not open args file: " + run_file()), std::string::npos)
            << w.what << "\n"
            << r.err;
        EXPECT_TRUE(udp.wait_for(1, 100).empty()) << w.what << ": nothing is sent";
        if (!w.kept.empty()) {
            EXPECT_EQ(read_file(w.kept), old_text) << w.what;
            EXPECT_EQ(static_cast<unsigned>(file_mode(w.kept)), w.target_mode) << w.what;
        }
    }
    file_kinds::remove(run_file());
}

// A write that the file-size limit stops leaves the line saved before
// whole, never a cut one that a later -l would knock: the warning, the knock
// all the same, nothing left beside the file; the next save works.
TEST_F(SavedArgs, WriteStoppedByTheFileSizeLimitKeepsTheOldLine)
{
    const std::string old_line = "dozeri -n web1 \n";
    const std::vector<std::string> args{"dozeri", "-n", "web1", "-f", "30"};
    const std::string new_line = "dozeri -n web1 -f 30 \n";
    const long long limits[] = {0, 1, static_cast<long long>(new_line.size()) - 1};
    for (const long long limit : limits) {
        write_file(run_file(), old_line);
        auto r = run_knock_limited(args, limit);
        EXPECT_EQ(r.status, 0) << limit << "\n" << r.all();
        EXPECT_EQ(r.err, "warning, did not write expected number of bytes to args save file\n")
            << limit;
        EXPECT_EQ(read_file(run_file()), old_line) << limit;
        EXPECT_EQ(file_mode(run_file()), 0600) << limit;
        EXPECT_EQ(names_in(home.dir()), (std::vector<std::string>{".dozeri.run", ".ziradova"}))
            << limit;
        EXPECT_EQ(udp.wait_for(1, 3000).size(), 1u) << limit;
    }

    // What -l knocks is the line that was saved before, without -f 30.
    auto replay = run_knock({"dozeri", "-l"});
    ASSERT_EQ(replay.status, 0) << replay.all();
    auto got = udp.wait_for(1, 3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(decode_spa(got[0], KEY, HMAC_KEY, QEL_HMAC_SHA256).client_timeout, 0u);

    auto r = run_knock(args);
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(read_file(run_file()), new_line);
}
#endif

// What is at the path of the saved arguments decides on every system: a
// file is replaced, a directory or a second name of another file fails the
// knock before anything is sent, and either stays as it was.
TEST_F(SavedArgs, SavePathThatIsNoSingleFileFailsTheKnock)
{
    const std::string path = home.path("saved.run");
    const std::string other = home.path("other.run");
    struct row {
        const char *what;
        std::function<bool()> make;
        bool written;
    } rows[] = {
        {"a file",
         [&] {
             write_file(path, "older line\n");
             return true;
         },
         true},
        {"a directory", [&] { return std::filesystem::create_directory(path); }, false},
        {"a second name of another file",
         [&] {
             write_file(other, "older line\n");
             std::error_code ec;
             std::filesystem::create_hard_link(other, path, ec);
             return !ec;
         },
         false},
    };
    for (const row &w : rows) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        std::filesystem::remove_all(other, ec);
        ASSERT_TRUE(w.make()) << w.what;
        auto r = run_knock({"dozeri", "-n", "web1", "-E", path});
        const std::string saved = "dozeri -n web1 -E " + path + " \n";
        if (w.written) {
            EXPECT_EQ(r.status, 0) << w.what << "\n" << r.all();
            EXPECT_EQ(read_file(path), saved) << w.what;
            EXPECT_EQ(udp.wait_for(1, 3000).size(), 1u) << w.what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << w.what << "\n" << r.all();
        EXPECT_NE(r.err.find("Could not open args file: " + path), std::string::npos)
            << w.what << "\n"
            << r.err;
        EXPECT_TRUE(udp.wait_for(1, 100).empty()) << w.what << ": nothing is sent";
        if (std::filesystem::is_directory(path)) {
            EXPECT_TRUE(std::filesystem::is_empty(path)) << w.what;
        } else {
            EXPECT_EQ(read_file(other), "older line\n") << w.what;
        }
        // Nothing was written beside it either.
        for (const auto &e : std::filesystem::directory_iterator(home.dir()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
                << w.what << ": " << e.path();
    }
}

// The line is counted as it is written, every word with its blank and the
// newline: one that does not fit the 1023 characters fails the knock before
// anything is sent, and the file keeps the line saved before (a cut line
// would have -l knock something else).
TEST_F(SavedArgs, LineLengthLimitCountsEveryBlankAndTheNewline)
{
    const std::string old_line = "dozeri -n web1 \n";
    // "dozeri -n web1 -U " is 18 characters and the newline one more: the
    // user name and its blank fill the rest.
    struct tcase {
        const char *what;
        std::vector<std::string> args;
        std::size_t line; // the characters of the whole line
    };
    const std::string prog(1002, 'p');
    const tcase cases[] = {
        {"1022 characters", {"dozeri", "-n", "web1", "-U", std::string(1002, 'u')}, 1022},
        {"1023 characters", {"dozeri", "-n", "web1", "-U", std::string(1003, 'u')}, 1023},
        {"1024 characters", {"dozeri", "-n", "web1", "-U", std::string(1004, 'u')}, 1024},
        // The words alone are 1023 characters and the blanks push them past.
        {"words of 1023 characters", {"dozeri", "-n", "web1", "-U", std::string(1009, 'u')}, 1029},
        {"words of 1024 characters", {"dozeri", "-n", "web1", "-U", std::string(1010, 'u')}, 1030},
        // Cut at the buffer, the line would end "-D 127.0.0.1": the stanza's
        // server, not the one given.
        {"a long program path", {prog, "-n", "web1", "-D", "127.0.0.12"}, 1026},
    };
    for (const tcase &c : cases) {
        write_file(run_file(), old_line);
        auto r = run_knock(c.args);
        std::string line;
        for (const std::string &w : c.args)
            line += w + " ";
        line += "\n";
        ASSERT_EQ(line.size(), c.line) << c.what;
        if (c.line <= 1023) {
            EXPECT_EQ(r.status, 0) << c.what << "\n" << r.all();
            EXPECT_EQ(read_file(run_file()), line) << c.what << ": saved whole";
            EXPECT_EQ(udp.wait_for(1, 3000).size(), 1u) << c.what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "argument string too long, exiting.\n") << c.what;
        EXPECT_EQ(read_file(run_file()), old_line) << c.what << ": keeps the previous line";
        EXPECT_EQ(names_in(home.dir()), (std::vector<std::string>{".dozeri.run", ".ziradova"}))
            << c.what << ": nothing left beside it";
        EXPECT_TRUE(udp.wait_for(1, 100).empty()) << c.what;
    }

    // Without a file before, none is left after a line that does not fit.
    std::remove(run_file().c_str());
    EXPECT_EQ(run_knock(cases[2].args).status, 1);
    EXPECT_FALSE(file_exists(run_file()));
}

TEST_F(SavedArgs, NoSaveArgsLeavesTheFileAlone)
{
    write_file(run_file(), "kept\n");
    ASSERT_EQ(run_knock({"dozeri", "-n", "web1", "--no-save-args"}).status, 0);
    EXPECT_EQ(read_file(run_file()), "kept\n");
}

TEST_F(SavedArgs, ExplicitSaveFile)
{
    const std::string other = home.path("elsewhere.run");
    ASSERT_EQ(run_knock({"dozeri", "-n", "web1", "-E", other}).status, 0);
    EXPECT_EQ(read_file(other), "dozeri -n web1 -E " + other + " \n");
    EXPECT_FALSE(file_exists(run_file()));
}

// A path whose last name ends in a key's name is no key (only letters may
// stand between the dash and the name): the echo, the saved line and
// --show-last hold it as typed, and the replay writes where it says.
TEST_F(SavedArgs, PathEndingInAKeysNameIsSavedShownAndReplayed)
{
    const std::string packet = home.path("pkt_hmac-key=2");
    const std::string args = home.path("saved_key=1");
    auto r = run_knock({"dozeri", "-n", "web1", "-B" + packet, "-E" + args});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_NE(r.out.find("Argument 3: -B" + packet + "\nArgument 4: -E" + args + "\n"),
              std::string::npos)
        << r.out;
    const std::string line = "dozeri -n web1 -B" + packet + " -E" + args + " \n";
    EXPECT_EQ(read_file(args), line);
    EXPECT_FALSE(file_exists(run_file()));
    ASSERT_TRUE(file_exists(packet));
    ASSERT_TRUE(std::filesystem::remove(packet));

    auto shown = run_knock({"dozeri", "--show-last", "-E" + args});
    EXPECT_EQ(shown.status, 0) << shown.all();
    EXPECT_NE(shown.out.find("Last dozeri client command line: " + line), std::string::npos)
        << shown.out;

    auto replay = run_knock({"dozeri", "-l", "-E" + args});
    ASSERT_EQ(replay.status, 0) << replay.all();
    EXPECT_TRUE(file_exists(packet)) << "the replay writes the packet file again";
    EXPECT_EQ(read_file(args), line);
    auto got = udp.wait_for(2, 1000);
    ASSERT_EQ(got.size(), 2u);
    for (const auto &datagram : got)
        EXPECT_EQ(decode_spa(datagram, KEY, HMAC_KEY, QEL_HMAC_SHA256).status, 0);
}

TEST_F(SavedArgs, NoHomeDirectoryAtAll)
{
    unsetenv("HOME");
    unsetenv("USERPROFILE");
    auto r = run_knock({"dozeri", "--no-rc-file", "-D", "127.0.0.1", "-a", "10.1.2.3", "-T",
                        "--key-rijndael", KEY});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unable to determine args save file"), std::string::npos) << r.err;
}

// Keys given on the command line, in every spelling the parser accepts,
// never reach the saved line or the echo; the replay then takes the keys
// from the stanza.
TEST_F(SavedArgs, KeysNeverReachTheFileOrTheEcho)
{
    const std::string k1 = "Cmdline-Key-1", h1 = "Cmdline-Hmac-1";
    const std::string b1 = "Q21kbGluZS1CNjQta2V5"; // Base64 of Cmdline-B64-key
    const std::string b2 = "Q21kbGluZS1CNjQtaG1hYw"; // Base64 of Cmdline-B64-hmac
    struct tcase {
        std::vector<std::string> keys;
    } cases[] = {
        {{"--key-rijndael", k1, "--key-hmac", h1}},
        {{"--key-rijndael=" + k1, "--key-hmac=" + h1}},
        {{"--key-rij", k1, "--key-h=" + h1}},
        {{"--key-base64-rijndael", b1, "--key-base64-hmac", b2}},
        {{"--key-base64-r=" + b1, "--key-base64-h", b2}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"dozeri", "-n", "web1"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        args.push_back("-T");
        auto r = run_knock(args);
        ASSERT_EQ(r.status, 0) << r.all();
        const std::string saved = read_file(run_file());
        EXPECT_EQ(saved, "dozeri -n web1 -T \n") << c.keys[0];
        for (const std::string &secret : {k1, h1, b1, b2}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
        }
        EXPECT_NE(r.out.find("********"), std::string::npos);
    }

    // The echo keeps everything else, the option names included.
    auto r = run_knock({"dozeri", "-n", "web1", "--key-hmac", h1, "--key-rijndael=" + k1, "-T"});
    EXPECT_NE(r.out.find("Program name: dozeri\nArgument 1: -n\nArgument 2: web1\n"
                         "Argument 3: --key-hmac\nArgument 4: ********\n"
                         "Argument 5: --key-rijndael=********\nArgument 6: -T\n"),
              std::string::npos)
        << r.out;

    // The replay of a line saved without keys knocks with the stanza's keys.
    ASSERT_EQ(run_knock({"dozeri", "-n", "web1", "--key-hmac", h1, "--key-rijndael", k1}).status,
              0);
    ASSERT_EQ(run_knock({"dozeri", "-l"}).status, 0);
    auto got = udp.wait_for(2, 1000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(decode_spa(got[0], k1, h1, QEL_HMAC_SHA256).status, 0);
    EXPECT_EQ(decode_spa(got[1], KEY, HMAC_KEY, QEL_HMAC_SHA256).status, 0);
}

// An option the parser refuses may be a mistyped key option: the echo hides
// what it was given, after '=' or as the next word, and what follows '='
// after an option that takes no value. The call still fails with the
// parser's complaint, or, for a key's name that the parser would read as
// something else, with the refusal of that word; nothing is saved.
TEST_F(SavedArgs, KeyGivenToARefusedOptionIsNeverEchoed)
{
    const std::string key = "K3yZq9";
    struct tcase {
        std::vector<std::string> words; // after "dozeri -T -n web1"
        std::string echo; // from "Argument 4: " on
        std::string complaint;
    };
    std::vector<tcase> cases = {
        {{"--test=" + key},
         "Argument 4: --test=********\n",
         "dozeri: option '--test' doesn't allow an argument\n"},
        {{"--tes=" + key},
         "Argument 4: --tes=********\n",
         "dozeri: option '--test' doesn't allow an argument\n"},
        // A key's name that the parser would read as an abbreviation of
        // --hmac-key-len: refused before it is read as a length.
        {{"--hmac-key=" + key}, "Argument 4: --hmac-key=********\n", refusal("--hmac-key=")},
        {{"--hmac-key", key},
         "Argument 4: --hmac-key\nArgument 5: ********\n",
         refusal("--hmac-key")},
        // One dash and a '=': a cluster of letters to the parser, refused
        // before it is read as one.
        {{"-key-rijndael=" + key},
         "Argument 4: -key-rijndael=********\n",
         refusal("-key-rijndael=")},
        // Without '=' the cluster is refused by the parser one letter at a
        // time, in words that differ between parsers; only their absence of
        // the key counts.
        {{"-key-rijndael", key, "-v"},
         "Argument 4: -key-rijndael\nArgument 5: ********\nArgument 6: -v\n",
         ""},
    };
    // A mistyped key option in a cluster: the parser reads on past its '='
    // letter by letter, and names the letters it does not know up to that
    // '=' only, in words that differ between parsers (the program's table
    // pins glibc's; mingw's reads the rest after a '-' as a long option, and
    // its complaint is then not told). The key is of letters that no option
    // has.
    const std::string &glued = key_spellings::GLUED;
    for (const std::string word : {"-T-kye=", "-kye=", "-T=key=", "-v=", "-="}) {
        const std::string shown = word.substr(0, word.find('=') + 1) + "********\n";
        cases.push_back({{word + glued}, "Argument 4: " + shown, ""});
        cases.push_back(
            {{"extra", word + glued}, "Argument 4: ********\nArgument 5: " + shown, ""});
    }
    for (const std::string name : {"--key-rijndal", "--KEY-RIJNDAEL", "--key_rijndael",
                                   "--keyrijndael", "--key-rijndael-x", "--key-hmacc"}) {
        // A key option's name in another letter case or with '_' spells the
        // key; the parser would not know it.
        const bool spells = name == "--KEY-RIJNDAEL" || name == "--key_rijndael";
        const std::string complaint = "dozeri: unrecognized option '" + name + "'\n";
        cases.push_back({{name + "=" + key},
                         "Argument 4: " + name + "=********\n",
                         spells ? refusal(name + "=") : complaint});
        cases.push_back({{name, key, "-v"},
                         "Argument 4: " + name + "\nArgument 5: ********\nArgument 6: -v\n",
                         spells ? refusal(name) : complaint});
    }
    write_file(run_file(), "older line\n");
    for (const auto &c : cases) {
        std::vector<std::string> args{"dozeri", "-T", "-n", "web1"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        auto r = run_knock(args);
        const std::string &label = c.words[0];
        EXPECT_EQ(r.status, 1) << label << "\n" << r.all();
        EXPECT_EQ(key_spellings::secret_in(r.out), "") << label << "\n" << r.out;
        EXPECT_EQ(key_spellings::secret_in(r.err), "") << label << "\n" << r.err;
        EXPECT_NE(r.out.find("Program name: dozeri\nArgument 1: -T\nArgument 2: -n\n"
                             "Argument 3: web1\n" +
                             c.echo),
                  std::string::npos)
            << label << "\n"
            << r.out;
        if (c.words.back().find(glued) != std::string::npos)
            EXPECT_FALSE(key_spellings::names_a_letter_of(r.err, glued)) << label << "\n" << r.err;
        else if (!c.complaint.empty())
            EXPECT_EQ(r.err, c.complaint) << label;
        else
            EXPECT_NE(r.err.find("invalid option"), std::string::npos) << label << "\n" << r.err;
        EXPECT_EQ(read_file(run_file()), "older line\n") << label;
    }
    EXPECT_TRUE(udp.wait_for(1, 100).empty());
}

// Every way of typing a key, and every word the parser leaves over, from
// the one table of key_spellings.h: the echo shows each word as the table
// says and nothing of the key; a word that spells a key but would be read
// as anything else refuses the call, in one line, before anything is
// written; no file is named after a key; the saved line holds the words the
// parser read and none it left over. The same words saved by hand are shown
// by --show-last as the echo shows them.
TEST_F(SavedArgs, KeySpellingsAndStrayWordsAreNeverShownSavedOrNamed)
{
    using namespace key_spellings;
    home.write_rc(rc_text());
    const std::string cwd = home.path("cwd");
    ASSERT_TRUE(std::filesystem::create_directory(cwd));
    const scoped_cwd in_cwd(cwd);
    const std::string old_line = "older line\n";
    for (const row &r : rows()) {
        const std::string what = label(r);
        write_file(run_file(), old_line);
        std::vector<std::string> args{"dozeri"};
        args.insert(args.end(), BEFORE.begin(), BEFORE.end());
        args.insert(args.end(), r.words.begin(), r.words.end());
        const knock_result k = [&] {
            const scoped_env posix("POSIXLY_CORRECT", r.posixly_correct ? "1" : nullptr);
            return run_knock(args);
        }();
        EXPECT_EQ(k.status, r.status) << what << "\n" << k.all();

        std::string echo = "Program name: dozeri\n";
        const std::vector<std::string> shown = shown_words(r, "********");
        for (std::size_t i = 0; i < shown.size(); ++i)
            echo += "Argument " + std::to_string(i + 1) + ": " + shown[i] + "\n";
        const bool refused = r.err && r.err->rfind("[*] Refusing ", 0) == 0;
        if (refused) {
            EXPECT_EQ(k.out, echo) << what << ": the echo, then nothing";
        } else {
            EXPECT_EQ(k.out.substr(0, echo.size()), echo) << what;
        }
        if (r.err) {
            EXPECT_EQ(k.err, *r.err) << what;
        }
        EXPECT_NE(k.out.find(r.out_holds), std::string::npos) << what << "\n" << k.out;
        EXPECT_EQ(secret_in(k.out), "") << what << "\n" << k.out;
        EXPECT_EQ(secret_in(k.err), "") << what << "\n" << k.err;

        std::string line = old_line;
        if (r.saved) {
            line = "dozeri ";
            for (const std::string &w : BEFORE)
                line += w + " ";
            for (const std::string &w : *r.saved)
                line += w + " ";
            line += "\n";
        }
        EXPECT_EQ(read_file(run_file()), line) << what;
        EXPECT_EQ(names_in(cwd), std::vector<std::string>{}) << what << ": a file was written";
        EXPECT_EQ(names_in(home.dir()),
                  (std::vector<std::string>{".dozeri.run", ".ziradova", "cwd"}))
            << what;

        std::string typed = "dozeri";
        std::string shown_line = "Last dozeri client command line: dozeri";
        for (const std::string &w : BEFORE)
            typed += " " + w;
        for (const std::string &w : r.words)
            typed += " " + w;
        for (const std::string &w : shown_words(r, "********"))
            shown_line += " " + w;
        write_file(run_file(), typed + "\n");
        const knock_result last = [&] {
            const scoped_env posix("POSIXLY_CORRECT", r.posixly_correct ? "1" : nullptr);
            return run_knock({"dozeri", "--show-last"});
        }();
        EXPECT_EQ(last.status, 0) << what << "\n" << last.all();
        EXPECT_NE(last.out.find(shown_line + "\n"), std::string::npos) << what << "\n" << last.out;
        EXPECT_EQ(secret_in(last.out), "") << what << "\n" << last.out;
    }
    EXPECT_TRUE(udp.wait_for(1, 100).empty()) << "test mode sends nothing";
}

// A stray word before a last option that lacks its value: the parser moves
// the word behind that option, and a second pass over the moved vector
// would take it as the value (a packet file, the args file or a key file
// named after it, a user, an rc file, a key file to read). The missing value
// is fatal instead: the parser's complaint once, the usage text, status 1,
// nothing written and the word on no stream, typed, replayed by -l from a
// line written by hand, in-process or by the program itself.
TEST_F(SavedArgs, LastOptionWithoutItsValueAfterAStrayWordIsFatal)
{
    home.write_rc(key_spellings::rc_text());
    const std::string rc_before = read_file(home.path(".ziradova"));
    const std::string cwd = home.path("cwd");
    ASSERT_TRUE(std::filesystem::create_directory(cwd));
    const scoped_cwd in_cwd(cwd);
    const std::string word = "strayword7";
    struct tcase {
        std::vector<std::string> before; // between "-T" and the stray word
        std::string option; // the last word
        std::string complaint; // after the program's name
    };
    const std::vector<tcase> cases = {
        {{"-n", "web1"}, "-B", ": option requires an argument -- 'B'\n"},
        {{"-n", "web1"}, "-E", ": option requires an argument -- 'E'\n"},
        {{"-n", "web1"}, "-K", ": option requires an argument -- 'K'\n"},
        {{"-n", "web1"}, "-U", ": option requires an argument -- 'U'\n"},
        {{"-n", "web1", "--save-rc-stanza"},
         "--rc-file",
         ": option '--rc-file' requires an argument\n"},
        {{"-n", "bare"}, "--get-key", ": option '--get-key' requires an argument\n"},
    };
    const std::string old_line = "older line\n";
    for (const tcase &c : cases) {
        std::vector<std::string> words{"dozeri", "-T"};
        words.insert(words.end(), c.before.begin(), c.before.end());
        words.push_back(word);
        words.push_back(c.option);
        std::string line;
        for (const std::string &w : words)
            line += w + " ";
        line += "\n";
        struct way {
            std::string name;
            std::function<knock_result()> run;
            std::string prog; // as the complaint names it
        };
        std::vector<way> ways = {
            {"in-process", [&] { return run_knock(words); }, "dozeri"},
            {"-l in-process",
             [&] {
                 write_file(run_file(), line);
                 return run_knock({"dozeri", "-l", "-v"});
             },
             "dozeri"},
        };
#ifndef _WIN32
        ways.push_back(
            {"program", [&] { return run_dozeri_process(words, home.dir()); }, dozeri_path()});
        ways.push_back({"-l program",
                        [&] {
                            write_file(run_file(), line);
                            return run_dozeri_process({"dozeri", "-l", "-v"}, home.dir());
                        },
                        "dozeri"});
#endif
        for (const way &w : ways) {
            const std::string label = w.name + ": " + line;
            write_file(run_file(), old_line);
            const bool replay = w.name.rfind("-l", 0) == 0;
            const knock_result r = w.run();
            EXPECT_EQ(r.status, 1) << label << r.all();
            EXPECT_EQ(r.err, w.prog + c.complaint) << label;
            EXPECT_NE(r.out.find("Usage: dozeri "), std::string::npos) << label << r.out;
            EXPECT_EQ(r.all().find(word), std::string::npos) << label << r.all();
            if (replay) {
                EXPECT_NE(r.out.find("Executing: dozeri -T"), std::string::npos) << label << r.out;
            }
            EXPECT_EQ(read_file(run_file()), replay ? line : old_line) << label;
            EXPECT_EQ(read_file(home.path(".ziradova")), rc_before) << label;
            EXPECT_EQ(names_in(cwd), std::vector<std::string>{}) << label;
            EXPECT_EQ(names_in(home.dir()),
                      (std::vector<std::string>{".dozeri.run", ".ziradova", "cwd"}))
                << label;
        }
    }
    EXPECT_TRUE(udp.wait_for(1, 100).empty());
}

// A path glued behind a cluster, after the letter that takes it, is that
// letter's value whatever its name spells: the packet file is written there,
// and the word is shown and saved as typed.
TEST_F(SavedArgs, PathAfterTheLetterOfAClusterIsWrittenAndSavedAsTyped)
{
    const std::string word = "-vB" + home.path("pkt_key=1");
    const knock_result r = run_knock({"dozeri", "-T", "-n", "web1", word});
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_NE(r.out.find("Argument 4: " + word + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(file_exists(home.path("pkt_key=1"))) << r.all();
    EXPECT_FALSE(read_file(home.path("pkt_key=1")).empty());
    EXPECT_EQ(read_file(run_file()), "dozeri -T -n web1 " + word + " \n");
}

} // namespace
