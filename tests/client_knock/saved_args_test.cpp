// The saved-arguments file .dozeri.run (save, replay, show-last, limits) and
// the start-of-call echo, neither of which may ever hold a key in the clear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "knock_fixture.h"

using namespace knock_test;

namespace {

const std::string KEY = "secretkey1";
const std::string HMAC_KEY = "hmacsecret2";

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

#ifndef _WIN32
// -l runs the saved line as a command line, --show-last prints it: only a
// regular file of the current user that no one else can write is read,
// after following a symbolic link.
TEST_F(SavedArgs, FileThatSomeoneElseControlsIsNeitherReplayedNorShown)
{
    const std::string target = home.path("target.run");
    auto refused = [&](const char *why) {
        return "[*] Refusing to use " + run_file() + ": " + why + ".\n";
    };
    const std::string writable = refused("its group or other users can write to it");
    enum shape { plain, link, directory };
    struct tcase {
        const char *what;
        shape how;
        int mode;
        bool other_owner;
        std::string err; // empty: read without a word; else the warning or refusal
        bool read;
    } cases[] = {
        {"owner-only file", plain, 0600, false, "", true},
        {"readable by others", plain, 0644, false,
         "[-] Warning: " + run_file() + " is readable by other users.\n", true},
        {"writable by its group", plain, 0620, false, writable, false},
        {"writable by others", plain, 0606, false, writable, false},
        {"owned by another user", plain, 0600, true, refused("it is owned by another user"),
         false},
        {"link to a file of another user", link, 0600, true,
         refused("it is owned by another user"), false},
        {"link to a group-writable file", link, 0660, false, writable, false},
        {"link to an owner-only file", link, 0600, false, "", true},
        {"a directory", directory, 0700, false, refused("it is not a regular file"), false},
    };
    for (const auto &c : cases) {
        if (c.other_owner && geteuid() != 0) {
            ADD_FAILURE() << c.what << ": needs root to give a file to another user";
            continue;
        }
        for (const char *option : {"-l", "--show-last"}) {
            std::error_code ec;
            std::filesystem::remove_all(run_file(), ec);
            std::filesystem::remove_all(target, ec);
            const std::string file = c.how == link ? target : run_file();
            if (c.how == directory) {
                ASSERT_EQ(mkdir(run_file().c_str(), static_cast<mode_t>(c.mode)), 0);
            } else {
                write_file(file, "dozeri -n web1 \n", c.mode);
                if (c.other_owner) {
                    ASSERT_EQ(chown(file.c_str(), 54321, 54321), 0);
                }
                if (c.how == link) {
                    ASSERT_EQ(symlink(target.c_str(), run_file().c_str()), 0);
                }
            }
            auto r = run_knock({"dozeri", option});
            EXPECT_EQ(r.status, c.read ? 0 : 1) << c.what << " " << option << "\n" << r.all();
            EXPECT_EQ(r.err, c.err) << c.what << " " << option;
            const bool replayed = c.read && std::string(option) == "-l";
            EXPECT_EQ(udp.wait_for(1, replayed ? 3000 : 100).size(), replayed ? 1u : 0u)
                << c.what << " " << option;
        }
    }
}
#endif

TEST_F(SavedArgs, LineLengthLimitCountsTheWordsOnly)
{
    // "dozeri" + "-n" + "web1" + "-U" = 14 characters; the user name fills the
    // rest. The user name itself is cut by its field, the line is not.
    const std::string fill_1023(1023 - 14, 'u');
    auto ok = run_knock({"dozeri", "-n", "web1", "-U", fill_1023});
    EXPECT_EQ(ok.status, 0) << ok.all();
    const std::string line = read_file(run_file());
    EXPECT_EQ(line.size(), 1023u) << "the blanks push it past the buffer: cut there";
    EXPECT_EQ(line.find('\n'), std::string::npos);
    ASSERT_EQ(udp.wait_for(1, 1000).size(), 1u);

    const std::string fill_1024(1024 - 14, 'u');
    auto r = run_knock({"dozeri", "-n", "web1", "-U", fill_1024});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("argument string too long, exiting."), std::string::npos);
    EXPECT_EQ(read_file(run_file()), "") << "left empty";
    EXPECT_TRUE(udp.wait_for(1, 100).empty());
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

} // namespace
