// The dozeri program's writers raced at a point the test holds them, through
// the hold preload: a directory on the way swapped for a symbolic link after
// the walk checked it, and a second append that ends between an append's
// open and its write. Whoever races a writer, it writes where it looked or
// nowhere, and an undo takes back only what it wrote.
#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "client_config.h"
#include "file_kinds.h"
#include "knock_fixture.h"
#include "skipped_row.h"

using namespace knock_test;

namespace {

const std::string RC = "[web1]\nSPA_SERVER 127.0.0.1\nALLOW_IP 10.1.2.3\nACCESS tcp/22\n"
                       "KEY k1\nHMAC_KEY h1\n";

// What a directory holds: each name with a file's text, a link's "-> text"
// or "<directory>".
std::map<std::string, std::string> contents(const std::string &dir)
{
    std::map<std::string, std::string> all;
    for (const std::string &name : names_in(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            all[name] = "<gone>";
        else if (S_ISLNK(st.st_mode))
            all[name] = "-> " + std::filesystem::read_symlink(path).string();
        else if (S_ISDIR(st.st_mode))
            all[name] = "<directory>";
        else
            all[name] = read_file(path);
    }
    return all;
}

// Swaps what two names stand for, in one step.
bool exchange(const std::string &a, const std::string &b)
{
#ifdef RENAME_EXCHANGE
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 1u << 1) == 0;
#endif
}

// Makes path a directory of owner with mode, or fails the test.
void make_dir(const std::string &path, uid_t owner, mode_t mode)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A file of owner's at path with text (0600).
void make_owned_file(const std::string &path, const std::string &text, uid_t owner)
{
    write_file(path, text);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
}

// One writer of the program as the race drives it, writing into a
// directory dir: its words, the name it writes there, what its own first
// open after the walk names (HOLD_PATH, below dir's own name), whether what
// it wrote there is its own file whole, and where its home is.
struct race_writer {
    const char *what;
    std::function<std::vector<std::string>(const std::string &dir)> args;
    std::string target;
    std::string held_open; // after "/<dir's name>"
    std::function<bool(const std::string &text, const std::string &dir)> wrote_whole;
    bool home_is_dir = false; // $HOME is dir itself
    std::string old_text{}; // what target holds before; empty: not there
    bool makes_new = false; // writes only where nothing is
};

// Whether text is all of one line of a pattern, or of several; for what no
// test can know to the byte: a packet, new keys.
bool shaped(const std::string &text, const char *pattern)
{
    return std::regex_match(text, std::regex(pattern));
}

std::vector<race_writer> race_writers()
{
    const std::vector<std::string> knock = {"dozeri", "-n", "web1", "-T"};
    auto with = [knock](std::vector<std::string> more) {
        std::vector<std::string> all = knock;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const auto one_packet = [](const std::string &text, const std::string &) {
        return shaped(text, "[A-Za-z0-9+/]+\n");
    };
    return {
        {"-B",
         [with](const std::string &d) {
             return with({"--no-save-args", "-B", d + "/pkt"});
         },
         "pkt", "/.dozeri-", one_packet},
        {"-b -B",
         [with](const std::string &d) {
             return with({"--no-save-args", "-b", "-B", d + "/pkt"});
         },
         "pkt", "/pkt", one_packet},
        {"-K",
         [](const std::string &d) {
             return std::vector<std::string>{"dozeri", "-k", "-K", d + "/keys"};
         },
         "keys", "/.dozeri-",
         [](const std::string &text, const std::string &) {
             return shaped(text, "KEY_BASE64: [A-Za-z0-9+/]{43}=\n"
                                 "HMAC_KEY_BASE64: [A-Za-z0-9+/]{86}==\n");
         }},
        {"-E",
         [with](const std::string &d) {
             return with({"-E", d + "/args"});
         },
         "args", "/.dozeri-",
         [](const std::string &text, const std::string &d) {
             return text == dozeri_path() + " -n web1 -T -E " + d + "/args \n";
         }},
        {".dozeri.run", [knock](const std::string &) { return knock; }, ".dozeri.run", "/.dozeri-",
         [](const std::string &text, const std::string &) {
             return text == dozeri_path() + " -n web1 -T \n";
         },
         true},
        {"the first rc file", [](const std::string &) { return first_rc_file_args(""); },
         ".ziradova", "/.dozeri-",
         [](const std::string &text, const std::string &) { return text == rc_template_text; },
         true, "", true},
        {"the save", [](const std::string &d) { return save_stanza_args(d + "/saved.rc"); },
         "saved.rc", "/saved.rc.updated",
         [](const std::string &text, const std::string &) {
             return text == "[default]\n\n[host1]\n"
                            "ALLOW_IP                    10.1.2.3\n"
                            "SPA_SERVER                  127.0.0.2\n"
                            "KEY                         k2\n"
                            "NO_SAVE_ARGS                Y\n";
         },
         false, "[default]\n"},
    };
}

class HeldRace : public ::testing::Test {
protected:
    temp_home home;
    void SetUp() override { home.write_rc(RC); }

    // The race's directories, as the walk sees them before the swap:
    // race/sub (the directory the writer checks), race/sublink (a link of
    // link_owner's to vault, a directory of the user's). race and sub
    // belong to link_owner too.
    struct layout {
        std::string race, sub, sublink, vault;
    };
    layout lay_out(const race_writer &w, uid_t link_owner) const
    {
        layout l;
        l.race = home.path("race");
        l.sub = l.race + "/sub";
        l.sublink = l.race + "/sublink";
        l.vault = home.path("vault");
        std::error_code ec;
        std::filesystem::remove_all(l.race, ec);
        std::filesystem::remove_all(l.vault, ec);
        make_dir(l.race, link_owner, 0755);
        make_dir(l.sub, link_owner, link_owner == ::geteuid() ? 0700 : 0777);
        make_dir(l.vault, ::geteuid(), 0700);
        write_file(l.vault + "/important", "precious\n");
        // What the writer would find behind the link: a file of its target's
        // name that it could replace or append to, and for the save one that
        // it could read.
        if (!w.makes_new)
            write_file(l.vault + "/" + w.target, w.old_text.empty() ? "precious\n" : w.old_text);
        if (w.home_is_dir && !w.makes_new)
            write_file(l.sub + "/.ziradova", RC);
        if (!w.old_text.empty())
            write_file(l.sub + "/" + w.target, w.old_text);
        EXPECT_EQ(::symlink(l.vault.c_str(), l.sublink.c_str()), 0);
        EXPECT_EQ(::lchown(l.sublink.c_str(), link_owner, link_owner), 0);
        return l;
    }
};

// Each writer held at its own first open after the walk, the directory it
// checked swapped for a link in the same parent (the link of the user's
// own, then one of another user's in that user's directory), then let go:
// nothing at all lands behind the link. With the user's own link, where
// nothing stands in the writer's way, its whole file lands in the directory
// that was checked, which now carries the link's old name; with another
// user's, it lands there or is refused.
TEST_F(HeldRace, ADirectorySwappedForALinkAfterTheWalkIsNotWrittenThrough)
{
    struct owner_row {
        const char *what;
        uid_t owner;
        bool writes;
    } owners[] = {
        {"a link of the user's own", ::geteuid(), true},
        {"another user's link in that user's directory", file_kinds::other_user, false},
    };
    for (const auto &o : owners) {
        if (o.owner != ::geteuid() && ::geteuid() != 0) {
            skip_row(std::string(o.what) + ": only root can give a link and a directory to "
                                           "another user");
            continue;
        }
        for (const race_writer &w : race_writers()) {
            const std::string row = std::string(o.what) + ", " + w.what;
            SCOPED_TRACE(row);
            const layout l = lay_out(w, o.owner);
            ASSERT_FALSE(HasFatalFailure());
            const auto vault_before = contents(l.vault);
            auto checked_before = contents(l.sub);
            held_dozeri child(w.args(l.sub), w.home_is_dir ? l.sub : home.dir(),
                              {"open", "/sub" + w.held_open});
            ASSERT_TRUE(child.holding());
            ASSERT_TRUE(exchange(l.sub, l.sublink)) << std::strerror(errno);
            child.release();
            const held_result r = child.wait();
            // Behind the link: exactly what was there.
            EXPECT_EQ(contents(l.vault), vault_before);
            EXPECT_EQ(contents(l.race), (std::map<std::string, std::string>{
                                            {"sub", "-> " + l.vault}, {"sublink", "<directory>"}}));
            // The checked directory, now sublink: the new file, or as it was.
            const auto checked = contents(l.sublink);
            auto written = checked_before;
            if (checked.count(w.target) != 0)
                written[w.target] = checked.at(w.target);
            EXPECT_EQ(checked, written) << "nothing but the target changed there";
            const bool wrote = checked.count(w.target) != 0 && checked.at(w.target) != w.old_text;
            if (wrote) {
                EXPECT_EQ(r.exit_code(), 0) << r.all();
                EXPECT_TRUE(w.wrote_whole(checked.at(w.target), l.sub)) << "what it wrote:\n"
                                                                        << checked.at(w.target);
            } else if (o.writes) {
                ADD_FAILURE() << "not written in the directory it checked\n" << r.all();
            } else {
                EXPECT_NE(r.err, "") << "neither written nor refused\n" << r.all();
            }
        }
    }
}

// An execute-only directory on the way: the walk needs only to pass through
// it, as the system's own lookup does. Root passes any directory's
// permissions, so each writer runs as the other user of the test support,
// in that user's own directory, through one of mode 0111.
TEST_F(HeldRace, AnExecuteOnlyDirectoryOnTheWayIsWrittenThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the program as another user; for the user "
                        "itself a directory's permissions are what it lives with";
    const uid_t other = file_kinds::other_user;
    const owned_temp_dir temp("other", other);
    const std::string &base = temp.dir();
    const std::string own_home = base + "/home";
    const std::string xonly = base + "/xonly";
    const std::string dir = xonly + "/sub";
    for (const race_writer &w : race_writers()) {
        SCOPED_TRACE(w.what);
        std::error_code ec;
        ::chmod(xonly.c_str(), 0700);
        std::filesystem::remove_all(xonly, ec);
        std::filesystem::remove_all(own_home, ec);
        make_dir(own_home, other, 0700);
        make_owned_file(own_home + "/.ziradova", RC, other);
        make_dir(xonly, other, 0700);
        make_dir(dir, other, 0700);
        if (w.home_is_dir && !w.makes_new)
            make_owned_file(dir + "/.ziradova", RC, other);
        if (!w.old_text.empty())
            make_owned_file(dir + "/" + w.target, w.old_text, other);
        ASSERT_EQ(::chmod(xonly.c_str(), 0111), 0);
        ASSERT_FALSE(HasFatalFailure());
        hold_spec as_other;
        as_other.user = other;
        held_dozeri child(w.args(dir), w.home_is_dir ? dir : own_home, as_other);
        EXPECT_FALSE(child.holding());
        const held_result r = child.wait();
        EXPECT_EQ(r.exit_code(), 0) << r.all();
        EXPECT_EQ(r.err.find("Unable"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("write_spa_packet_data"), std::string::npos) << r.err;
        ASSERT_TRUE(file_exists(dir + "/" + w.target));
        EXPECT_NE(read_file(dir + "/" + w.target), w.old_text);
        EXPECT_TRUE(w.wrote_whole(read_file(dir + "/" + w.target), dir))
            << read_file(dir + "/" + w.target);
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/" + w.target).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other);
    }
}

// Ends the held append a: stopped there (SIGTERM), or let go to a write
// that the file-size limit fails, which it reports and gets over.
void end_held_append(held_dozeri &a, bool stop)
{
    if (stop) {
        ASSERT_EQ(kill(a.pid(), SIGTERM), 0);
        const held_result r = a.wait();
        EXPECT_EQ(r.term_signal(), SIGTERM) << r.all();
        return;
    }
    a.release();
    const held_result r = a.wait();
    EXPECT_EQ(r.exit_code(), 0) << r.all();
    EXPECT_EQ(r.err, "write_spa_packet_data: File too large\n");
}

// Two appends to one packet file: A is held before its write, after its
// open; B runs from start to end meanwhile. Then A is stopped, or its write
// fails (a file-size limit at the file's size when A started); either way
// A takes back only what it wrote, which is nothing: B's line stays, onto a
// file that was there and onto one that A's open made.
TEST(HeldAppend, AStoppedOrFailedAppendLeavesAnotherAppendsLine)
{
    temp_home home;
    home.write_rc(RC);
    const std::string packet = home.path("packet.txt");
    const std::vector<std::string> append = {"dozeri",         "-n", "web1", "-T",
                                             "--no-save-args", "-b", "-B",   packet};
    for (const bool stop : {true, false}) {
        for (const char *old_text : {"old packet\n", ""}) {
            const std::string row = std::string(stop ? "stopped" : "its write failed") + ", " +
                                    (*old_text != '\0' ? "a file there" : "a file A made");
            SCOPED_TRACE(row);
            std::remove(packet.c_str());
            if (*old_text != '\0')
                write_file(packet, old_text);
            hold_spec hold{"write", packet, "before"};
            if (!stop)
                hold.file_size_limit = static_cast<long long>(std::string(old_text).size());
            held_dozeri a(append, home.dir(), hold);
            ASSERT_TRUE(a.holding());
            ASSERT_EQ(read_file(packet), old_text) << "A wrote before its hold";
            const knock_result b = run_dozeri_process(append, home.dir(), true);
            ASSERT_EQ(b.status, 0) << b.all();
            const std::string with_b = read_file(packet);
            ASSERT_EQ(with_b.rfind(old_text, 0), 0u);
            ASSERT_GT(with_b.size(), std::string(old_text).size());
            ASSERT_EQ(with_b.back(), '\n');
            end_held_append(a, stop);
            ASSERT_FALSE(HasFatalFailure());
            if (!file_exists(packet)) {
                ADD_FAILURE() << "the file went with A's undo, B's line in it";
                continue;
            }
            const std::string after = read_file(packet);
            EXPECT_EQ(after, with_b) << "B's line kept, whole, and nothing of A's";
            EXPECT_TRUE(!after.empty() && after.back() == '\n') << after;
        }
    }
}

// Appends whose bytes are in the file when the undo comes. A is held just
// after its write; then a second append, B, adds its line after A's and A
// is stopped: A's line no longer ends the file, so both stay, whole. Alone,
// A is stopped and its line goes, to the byte. A's write that the file-size
// limit cuts off halfway through its line, alone, is taken back as well:
// stopped at the hold, before A keeps the write's count, by the line's
// length but never below the length A found; let go, by that count. And
// with B's line between A's open and A's cut-off write, only A's half line
// goes and B's stays. Onto a file that was there and onto one that A's
// open made.
TEST(HeldAppend, AnAppendWhoseBytesAreWrittenTakesBackOnlyThose)
{
    temp_home home;
    home.write_rc(RC);
    const std::string packet = home.path("packet.txt");
    auto append_to = [](const std::string &path) {
        return std::vector<std::string>{"dozeri",         "-n", "web1", "-T",
                                        "--no-save-args", "-b", "-B",   path};
    };
    const std::vector<std::string> append = append_to(packet);
    // How long a line is: every knock here writes one of the same length.
    const std::string scout = home.path("scout.txt");
    ASSERT_EQ(run_dozeri_process(append_to(scout), home.dir(), true).status, 0);
    const long long line = static_cast<long long>(read_file(scout).size());
    ASSERT_GT(line, 2);
    std::remove(scout.c_str());
    // Where B runs, the file is what it held after B; else as it was.
    const struct {
        const char *what;
        const char *when; // A's hold at its write
        bool b_runs; // B, from start to end, while A is held
        bool cut; // the limit falls halfway through A's line
        bool stop; // else A is let go
    } rows[] = {
        {"B appends after A's line, A stopped", "after", true, false, true},
        {"A alone, stopped", "after", false, false, true},
        {"A alone, cut off halfway, stopped", "after", false, true, true},
        {"A alone, cut off halfway, let go", "after", false, true, false},
        {"B's line before A's, A cut off halfway", "before", true, true, false},
    };
    for (const auto &c : rows) {
        for (const char *old_text : {"old packet\n", ""}) {
            const std::string old = old_text;
            const std::string row =
                std::string(c.what) + ", " + (!old.empty() ? "a file there" : "a file A made");
            SCOPED_TRACE(row);
            std::remove(packet.c_str());
            if (!old.empty())
                write_file(packet, old);
            hold_spec hold{"write", packet, c.when};
            // Where B's line comes first, the cut falls into A's line after
            // it.
            const long long before_a = static_cast<long long>(old.size()) +
                                       (c.b_runs && std::string(c.when) == "before" ? line : 0);
            if (c.cut)
                hold.file_size_limit = before_a + line / 2;
            held_dozeri a(append, home.dir(), hold);
            ASSERT_TRUE(a.holding());
            const std::string at_hold = read_file(packet);
            ASSERT_EQ(at_hold.rfind(old, 0), 0u);
            if (std::string(c.when) == "after") {
                // A's bytes are there: all of its line, or up to the limit.
                if (c.cut) {
                    ASSERT_EQ(static_cast<long long>(at_hold.size()), hold.file_size_limit);
                } else {
                    ASSERT_EQ(static_cast<long long>(at_hold.size()), before_a + line);
                    ASSERT_EQ(at_hold.back(), '\n');
                }
            } else {
                ASSERT_EQ(at_hold, old) << "A wrote before its hold";
            }
            std::string with_b = at_hold;
            if (c.b_runs) {
                const knock_result b = run_dozeri_process(append, home.dir(), true);
                ASSERT_EQ(b.status, 0) << b.all();
                with_b = read_file(packet);
                ASSERT_EQ(static_cast<long long>(with_b.size()),
                          static_cast<long long>(at_hold.size()) + line);
                ASSERT_EQ(with_b.rfind(at_hold, 0), 0u);
                ASSERT_EQ(with_b.back(), '\n');
            }
            end_held_append(a, c.stop);
            ASSERT_FALSE(HasFatalFailure());
            if (!c.b_runs && old.empty()) {
                EXPECT_FALSE(file_exists(packet)) << "A's undo left the file A made";
                continue;
            }
            if (!file_exists(packet)) {
                ADD_FAILURE() << "the file went with A's undo";
                continue;
            }
            const std::string after = read_file(packet);
            if (c.b_runs)
                EXPECT_EQ(after, with_b) << "B's line kept, whole, and A's only where B's follows";
            else
                EXPECT_EQ(after, old) << "as it was, byte for byte";
            EXPECT_TRUE(after.empty() || after.back() == '\n')
                << "the file ends with a whole line: " << after;
        }
    }
}

} // namespace
