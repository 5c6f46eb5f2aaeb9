// Saving a stanza: the exact file, prompts answered from a pipe, the atomic
// replace, failures that leave the rc file and no temporary file behind.
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "log_msg.h"
#include "option_table.h"
#include "sized_files.h"
#include "test_support.h"
#ifndef _WIN32
#include "file_kinds.h"
#include "skipped_row.h"
#endif

using namespace std::string_literals;

namespace {

// Fixture for tests that save a stanza into the rc file at rc_path() inside home_. Each test
// writes the rc file's bytes itself, runs the client with --save-rc-stanza among its arguments,
// and then compares the exact bytes left on disk.
class StanzaSave : public TempHomeTest {
protected:
    // The name beside the rc file that the tests expect a save to use for its temporary copy.
    // Every check that it is absent shows that a save, whether it worked or failed, left no copy
    // behind.
    std::string tmp_path() const { return rc_path() + ".updated"; }
    // A fresh OptionsHolder for each call means every save starts from default options, so nothing
    // carries over from an earlier save in the same test. `answers` is the input that any
    // Overwrite prompt reads.
    ConfigRun save(const std::vector<std::string> &args, const std::string &answers = "")
    {
        OptionsHolder opts;
        return run(args, opts.get(), answers);
    }
    // A limit below 0 saves without one.
    ConfigRun save(const std::vector<std::string> &args, long long limit)
    {
#ifndef _WIN32
        // Only a limit of 0 or more goes through run_limited. Off Windows a negative limit falls
        // through to the plain save, and on Windows the limit is ignored entirely.
        if (limit >= 0)
            return run_limited(args, limit);
#else
        (void)limit;
#endif
        return save(args);
    }
};

// -a, -A and -D mark ALLOW_IP, ACCESS and SPA_SERVER. The expected files always list these in that
// order, and ValueFormsOfEveryKind shows that the order comes from the table, not from the order
// of the arguments.
const std::vector<std::string> kSaveHost1 = {"-a",    "10.0.0.1",        "-A", "tcp/22", "-D",
                                             "host1", "--save-rc-stanza"};

// Three places for the stanza: between two others, last in the file, and absent. When absent it is
// appended after one empty line. Each value starts at column 29 because its name is padded to 24
// characters and then followed by four spaces.
TEST_F(StanzaSave, WritesTheMarkedVariablesInTableOrder)
{
    struct {
        const char *what;
        std::string before;
        std::string after;
    } cases[] = {
        {"stanza in the middle",
         "[default]\nSPA_SERVER_PORT 1\n# comment\n\n[host1]\nACCESS tcp/1\n"
         "SPA_SERVER old\n[other]\nSPA_SERVER o\n",
         "[default]\nSPA_SERVER_PORT 1\n# comment\n\n[host1]\n"
         "ALLOW_IP                    10.0.0.1\n"
         "ACCESS                      tcp/22\n"
         "SPA_SERVER                  host1\n"
         "\n[other]\nSPA_SERVER o\n"},
        {"stanza last: no empty line after it", "[default]\n[HOST1]\nACCESS tcp/1\n",
         "[default]\n[HOST1]\n"
         "ALLOW_IP                    10.0.0.1\n"
         "ACCESS                      tcp/22\n"
         "SPA_SERVER                  host1\n"},
        {"stanza missing: appended", "; note\n[default]\nVERBOSE 0\n",
         "; note\n[default]\nVERBOSE 0\n\n[host1]\n"
         "ALLOW_IP                    10.0.0.1\n"
         "ACCESS                      tcp/22\n"
         "SPA_SERVER                  host1\n"},
    };
    // Each case overwrites the rc file first, so no case sees what an earlier case saved.
    for (const auto &c : cases) {
        write_file(rc_path(), c.before);
        auto r = save(kSaveHost1);
        EXPECT_EQ(r.status, CONFIG_CONTINUE) << c.what << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(read_file(rc_path()), c.after) << c.what;
        // Checked after a successful save as well: the temporary file has been renamed away, not
        // left beside the rc file.
        EXPECT_FALSE(file_exists(tmp_path())) << c.what;
    }
}

TEST_F(StanzaSave, TemplateCommentsSurviveASave)
{
    // A separate OptionsHolder for the -T run keeps the template creation apart from the save that
    // follows.
    OptionsHolder first;
    run({"-T"}, first.get()); // creates the template
    ASSERT_TRUE(file_exists(rc_path()));
    // -n web names the stanza to save, and -D h only sets SPA_SERVER. The stanza is therefore
    // [web], and it holds SPA_SERVER h.
    auto r = save({"-D", "h", "-a", "1.2.3.4", "--save-rc-stanza", "-n", "web"});
    EXPECT_EQ(r.status, CONFIG_CONTINUE);
    // The template text stays byte for byte, and the new stanza follows it after one empty line,
    // as with any stanza that is appended.
    EXPECT_EQ(read_file(rc_path()), std::string(rc_template_text) +
                                        "\n[web]\n"
                                        "ALLOW_IP                    1.2.3.4\n"
                                        "SPA_SERVER                  h\n");
}

// A save changes only the target stanza's variable lines; every other line
// stays as it was, and saving the same options again gives the same bytes.
TEST_F(StanzaSave, KeepsEveryOtherLineAndSavesTheSameTwice)
{
    // Written lines always end in a bare LF. In the CR LF cases below, only these lines lose the
    // CR, while every other line keeps its own ending.
    const std::string vars = "ALLOW_IP                    10.0.0.1\n"
                             "ACCESS                      tcp/22\n"
                             "SPA_SERVER                  host1\n";
    // `before` is written once per case, and `after` must match after both the first and the
    // second save of that case.
    struct {
        const char *what;
        std::string before;
        std::string after;
    } cases[] = {
        {"comments around and inside the stanza",
         "# my rc\n[default]\nSPA_SERVER_PORT 1\n\n# hosts\n[host1]\n# ssh box\n"
         "ACCESS tcp/1\n; old server\nSPA_SERVER old\n\n# the other one\n[other]\n"
         "SPA_SERVER o\n",
         "# my rc\n[default]\nSPA_SERVER_PORT 1\n\n# hosts\n[host1]\n# ssh box\n"
         "; old server\n" +
             vars + "\n# the other one\n[other]\nSPA_SERVER o\n"},
        {"a comment right before the next header gets one empty line in front",
         "[default]\n[host1]\nACCESS tcp/1\n# next\n[b]\n",
         "[default]\n[host1]\n" + vars + "\n# next\n[b]\n"},
        {"a header alone: the variables follow it", "[host1]\n\n\n[b]\n",
         "[host1]\n" + vars + "\n\n[b]\n"},
        {"stanza last, file ends without a newline", "[default]\n[host1]\nACCESS tcp/1\n# end",
         "[default]\n[host1]\n" + vars + "# end"},
        {"kept key last, without a newline", "[host1]\nKEY_BASE64 T0xE",
         "[host1]\nKEY_BASE64 T0xE\n" + vars},
        {"stanza missing from a file without a final newline", "[default]\nVERBOSE 0",
         "[default]\nVERBOSE 0\n\n[host1]\n" + vars},
        {"every occurrence of the stanza", "[host1]\nACCESS a\n[b]\nX 1\n[HOST1]\nSPA_SERVER s\n\n",
         "[host1]\n" + vars + "\n[b]\nX 1\n[HOST1]\n" + vars + "\n"},
        {"an occurrence right after another", "[host1]\nACCESS a\n[HOST1]\nSPA_SERVER s\n",
         "[host1]\n" + vars + "\n[HOST1]\n" + vars},
        // Lines past the buffer: their tails are neither headers nor variables.
        {"a long comment whose tail reads as the target's header",
         "[default]\n#" + std::string(1100, 'x') + "[host1]\nACCESS tcp/1\n[b]\n",
         "[default]\n#" + std::string(1100, 'x') +
             "[host1]\nACCESS tcp/1\n[b]\n"
             "\n[host1]\n" +
             vars},
        {"a long line of another stanza whose tail reads as a variable",
         "[b]\nSPA_SERVER " + std::string(1013, 'y') + "\nACCESS tcp/9\n[host1]\n",
         "[b]\nSPA_SERVER " + std::string(1013, 'y') + "\nACCESS tcp/9\n[host1]\n" + vars},
        {"a line of exactly the longest length is one line",
         "[host1]\n#" + std::string(1022, 'z') + "\nACCESS tcp/1\n[b]\n",
         "[host1]\n#" + std::string(1022, 'z') + "\n" + vars + "\n[b]\n"},
        // Whole lines however long: the variables never land inside one.
        {"the target's long header and no variables",
         "[default]\n[host1] " + std::string(1100, 'x') + "\n",
         "[default]\n[host1] " + std::string(1100, 'x') + "\n" + vars},
        {"the target's long header, another stanza after it",
         "[host1] " + std::string(5000, 'x') + "\n[b]\n",
         "[host1] " + std::string(5000, 'x') + "\n" + vars + "\n[b]\n"},
        {"another stanza's long header", "[b] " + std::string(3000, 'x') + "\nX 1\n[host1]\n",
         "[b] " + std::string(3000, 'x') + "\nX 1\n[host1]\n" + vars},
        {"a long comment, copied whole",
         "[default]\n#" + std::string(100000, 'c') + "\n[host1]\nACCESS tcp/1\n",
         "[default]\n#" + std::string(100000, 'c') + "\n[host1]\n" + vars},
        {"a long line in another stanza, copied whole",
         "[b]\nSPA_SERVER " + std::string(20000, 'y') + "\n[host1]\nACCESS tcp/1\n",
         "[b]\nSPA_SERVER " + std::string(20000, 'y') + "\n[host1]\n" + vars},
        // A NUL is one byte of its line, never the line's end.
        {"a NUL in a comment before another stanza",
         "[default]\n# comment"s + '\0' + "junk\n[other]\nSPA_SERVER o\n",
         "[default]\n# comment"s + '\0' + "junk\n[other]\nSPA_SERVER o\n\n[host1]\n" + vars},
        {"a NUL in a line of another stanza and in the target's header",
         "[b]\nX 1"s + '\0' + "[host1]\n[host1]"s + '\0' + "x\nACCESS tcp/1\n",
         "[b]\nX 1"s + '\0' + "[host1]\n[host1]"s + '\0' + "x\n" + vars},
        // Every line keeps its own ending; a CR LF line is as long as its text.
        {"CR LF lines stay CR LF",
         "[default]\r\nSPA_SERVER_PORT 1\r\n\r\n[host1]\r\n# ssh\r\nACCESS tcp/1\r\n"
         "# next\r\n[b]\r\nX 1\r\n",
         "[default]\r\nSPA_SERVER_PORT 1\r\n\r\n[host1]\r\n# ssh\r\n" + vars +
             "\n# next\r\n[b]\r\nX 1\r\n"},
        {"a CR LF variable line of the longest length in the target",
         "[host1]\r\nACCESS " + std::string(1016, 'a') + "\r\n[b]\r\n",
         "[host1]\r\n" + vars + "\n[b]\r\n"},
        {"a 0x1A byte is a byte like any other",
         "[default]\r\n# end\x1a\r\n[b]\r\nX \x1a\r\n[host1]\r\n",
         "[default]\r\n# end\x1a\r\n[b]\r\nX \x1a\r\n[host1]\r\n" + vars},
        // A DOS editor's end-of-file mark stays the file's last byte.
        {"the mark after the target stanza's last line", "[default]\n[host1]\nACCESS tcp/1\n\x1a",
         "[default]\n[host1]\n" + vars + "\x1a"},
        {"the mark right after the target's last line, CR LF lines",
         "[default]\r\n[host1]\r\nACCESS tcp/1\x1a", "[default]\r\n[host1]\r\n" + vars + "\x1a"},
        {"the mark after a kept key without a newline", "[host1]\nKEY_BASE64 T0xE\x1a",
         "[host1]\nKEY_BASE64 T0xE\n" + vars + "\x1a"},
        {"the mark after a comment that ends the target", "[host1]\nACCESS tcp/1\n# end\x1a",
         "[host1]\n" + vars + "# end\x1a"},
        {"the stanza appended before the mark", "[default]\nVERBOSE 0\n\x1a",
         "[default]\nVERBOSE 0\n\n[host1]\n" + vars + "\x1a"},
        {"appended to a last line that the mark ends", "[default]\nVERBOSE 0\x1a",
         "[default]\nVERBOSE 0\n\n[host1]\n" + vars + "\x1a"},
        {"a file of the mark alone", "\x1a", "\n[host1]\n" + vars + "\x1a"},
        {"a 0x1A line that is not the last byte is copied as it is", "[default]\n[b]\n# x\n\x1a\n",
         "[default]\n[b]\n# x\n\x1a\n\n[host1]\n" + vars},
    };
    // One write per case, then two saves. The second save reads the first save's output, so an
    // equal result proves that a save changes nothing on a file it has already written.
    for (const auto &c : cases) {
        write_file(rc_path(), c.before);
        // Answering "n" keeps any protected line, such as KEY_BASE64, that a case holds in the
        // target stanza. That is why such lines survive in `after`.
        for (int round = 1; round <= 2; ++round) {
            auto r = save(kSaveHost1, "n\n");
            EXPECT_EQ(r.status, CONFIG_CONTINUE) << c.what << r.err;
            EXPECT_EQ(r.err, "") << c.what;
            EXPECT_EQ(read_file(rc_path()), c.after) << c.what << ", save " << round;
        }
    }
}

// KEY_BASE64 and GPG_SIGNER each ask before they are removed or replaced, while ACCESS tcp/1 is
// replaced without a prompt. The prompts come in file order, and both are printed even when no
// answer can be read.
TEST_F(StanzaSave, ProtectedVariablesAskBeforeTheyGo)
{
    // The stanza holds one variable that the save replaces without asking (ACCESS) between two
    // that must ask.
    const std::string before = "[default]\n[host1]\nKEY_BASE64 T0xE\nACCESS tcp/1\nGPG_SIGNER me\n";
    const std::string prompt_key =
        "Variable 'KEY_BASE64' found in stanza 'host1'. Overwrite [N/y] ? \n";
    const std::string prompt_signer =
        "Variable 'GPG_SIGNER' found in stanza 'host1'. Overwrite [N/y] ? \n";
    const std::string tail = "ALLOW_IP                    10.0.0.1\n"
                             "ACCESS                      tcp/22\n"
                             "SPA_SERVER                  host1\n";
    // `answers` feeds the two prompts in order. `new_key` adds a key option so that the save also
    // has a new KEY_BASE64 value. `body` is what must follow the two headers afterwards.
    struct {
        const char *answers;
        bool new_key;
        std::string body;
    } cases[] = {
        {"y\ny\n", false, tail},
        {"y\ny\n", true, tail + "KEY_BASE64                  TkVX\n"},
        {"N\ny\n", true, "KEY_BASE64 T0xE\n" + tail},
        {"Y\nn\n", false, "KEY_BASE64 T0xE\nGPG_SIGNER me\n" + tail},
        {"\n\n", false, "KEY_BASE64 T0xE\nGPG_SIGNER me\n" + tail},
        {"", true, "KEY_BASE64 T0xE\nGPG_SIGNER me\n" + tail},
        {"yes please\ny", false, tail},
    };
    // The traced cases show how answers are read. "N", an empty line, or no input at all keeps a
    // line. "y" or "Y" drops it. When the key is kept, the new key value is not written either: in
    // the "N\ny\n" row only the old T0xE line remains. The whole line "yes please" answers the
    // first prompt, and a final "y" without a newline still answers the second.
    for (const auto &c : cases) {
        write_file(rc_path(), before);
        // A copy of the shared arguments, so pushing the key option never changes kSaveHost1 for
        // the rows that follow.
        auto args = kSaveHost1;
        if (c.new_key) {
            args.push_back("--key-base64-rijndael");
            args.push_back("TkVX");
        }
        auto r = save(args, c.answers);
        EXPECT_EQ(r.status, CONFIG_CONTINUE) << c.answers;
        // Both prompts, each ending in a newline, appear on stdout in every row, whatever the
        // answers were.
        EXPECT_EQ(r.out, prompt_key + prompt_signer) << c.answers;
        EXPECT_EQ(read_file(rc_path()), "[default]\n[host1]\n" + c.body) << c.answers;
    }
}

// With --force-stanza, every line in the target stanza goes, including the protected KEY_BASE64
// and an UNKNOWN_VAR that no option sets. Nothing is printed and no answer is read: the "n\nn\n"
// input would have kept KEY_BASE64 if it had been consulted.
TEST_F(StanzaSave, ForceReplacesEveryLineWithoutAsking)
{
    const std::string vars = "ALLOW_IP                    10.0.0.1\n"
                             "ACCESS                      tcp/22\n"
                             "SPA_SERVER                  host1\n";
    struct {
        const char *what;
        std::string before;
        std::string after;
    } cases[] = {
        {"a stanza in the middle", "[default]\n[host1]\nKEY_BASE64 T0xE\nUNKNOWN_VAR x\n[b]\n",
         "[default]\n[host1]\n" + vars + "\n[b]\n"},
        // The end-of-file mark is no line of the stanza: it stays last.
        {"the last stanza, then the mark", "[default]\n[host1]\nKEY_BASE64 T0xE\n\x1a",
         "[default]\n[host1]\n" + vars + "\x1a"},
        {"the stanza appended before the mark", "[default]\nVERBOSE 0\x1a",
         "[default]\nVERBOSE 0\n\n[host1]\n" + vars + "\x1a"},
    };
    // One argument list serves all cases, because only the file contents change from case to case.
    auto args = kSaveHost1;
    args.push_back("--force-stanza");
    for (const auto &c : cases) {
        write_file(rc_path(), c.before);
        auto r = save(args, "n\nn\n");
        EXPECT_EQ(r.status, CONFIG_CONTINUE) << c.what << r.err;
        // An empty stdout shows that no Overwrite prompt was printed, even though the stanza held
        // KEY_BASE64.
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(read_file(rc_path()), c.after) << c.what;
    }
}

// The hard link gives the original inode a second name. If the save had rewritten the file in
// place, both names would show the new text. Instead old-rc keeps the old bytes, and rc_path()
// names a new file with mode 0600 even though the old file was 0644.
TEST_F(StanzaSave, ReplacesTheFileWithOneRename)
{
    write_file(rc_path(), "[default]\n[host1]\nACCESS tcp/1\n");
    ::chmod(rc_path().c_str(), 0644);
    const std::string old_link = home_ + "/old-rc";
    // link() needs both names on one filesystem, which holds here because both names are inside
    // home_.
    ASSERT_EQ(::link(rc_path().c_str(), old_link.c_str()), 0);
    auto r = save(kSaveHost1);
    ASSERT_EQ(r.status, CONFIG_CONTINUE);
    // The old file was not rewritten in place: its other name still holds
    // the old content, and the new file is a different, owner-only file.
    EXPECT_EQ(read_file(old_link), "[default]\n[host1]\nACCESS tcp/1\n");
    EXPECT_NE(read_file(rc_path()), read_file(old_link));
    // Mode bits are checked only where has_file_modes() says the platform keeps them.
    if (has_file_modes()) {
        EXPECT_EQ(file_mode(rc_path()), 0600u);
    }
    EXPECT_FALSE(file_exists(tmp_path()));
}

#ifndef _WIN32
// The rc file kept elsewhere (a dotfiles checkout) behind a link: the save
// rewrites the file at the chain's end, and every link stays a link.
TEST_F(StanzaSave, ThroughALinkTheFileAtItsEndIsSaved)
{
    // target is where the file really lives. Its name ziradova matches the rc file name .ziradova
    // that names_in(home_) reports elsewhere.
    const std::string dots = home_ + "/dotfiles";
    const std::string target = dots + "/ziradova";
    const std::string hop = home_ + "/hop";
    ASSERT_EQ(::mkdir(dots.c_str(), 0700), 0);
    // Each pair is a link's path and the text stored in it. The relative targets resolve against
    // home_, the directory that holds the links.
    struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links; // path, where to
    } cases[] = {
        {"one link, relative", {{rc_path(), "dotfiles/ziradova"}}},
        {"one link, absolute", {{rc_path(), target}}},
        {"a chain of two", {{rc_path(), "hop"}, {hop, "dotfiles/ziradova"}}},
    };
    const std::string before = "[default]\n[host1]\nACCESS tcp/1\n";
    // Removing the rc name and hop first lets symlink() create them again for this case. A
    // leftover link from the previous case would make symlink() fail.
    for (const auto &c : cases) {
        std::remove(rc_path().c_str());
        std::remove(hop.c_str());
        write_file(target, before);
        for (const auto &l : c.links)
            ASSERT_EQ(::symlink(l.second.c_str(), l.first.c_str()), 0) << c.what;
        auto r = save(kSaveHost1);
        EXPECT_EQ(r.status, CONFIG_CONTINUE) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        // Each link must still be a symbolic link holding its original text: the save renamed the
        // new file over the target, not over a link.
        for (const auto &l : c.links) {
            struct stat st {};
            ASSERT_EQ(::lstat(l.first.c_str(), &st), 0) << c.what;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": " << l.first;
            // readlink() does not add a terminating NUL. The zeroed buffer and the size - 1 limit
            // leave one, so `where` compares as a C string.
            char where[4096] = {};
            ASSERT_GT(::readlink(l.first.c_str(), where, sizeof(where) - 1), 0);
            EXPECT_EQ(where, l.second) << c.what;
        }
        EXPECT_EQ(read_file(target), "[default]\n[host1]\n"
                                     "ALLOW_IP                    10.0.0.1\n"
                                     "ACCESS                      tcp/22\n"
                                     "SPA_SERVER                  host1\n")
            << c.what;
        // The rewritten target ends up owner-only, as in the rename test, even when it was reached
        // through a link.
        EXPECT_EQ(file_mode(target), 0600u) << c.what;
        EXPECT_FALSE(file_exists(tmp_path())) << c.what;
        // A temporary file must not be left beside any name in the chain: the rc name, the target,
        // or the intermediate link.
        EXPECT_FALSE(file_exists(target + ".updated")) << c.what;
        EXPECT_FALSE(file_exists(hop + ".updated")) << c.what;
    }
}
// A link at the rc file's name that leads nowhere: the save says why as an
// open through the link says it, and leaves nothing beside the link.
TEST_F(StanzaSave, LinkThatLeadsNowhereIsNamedAsAnOpenThroughItFindsIt)
{
    const struct {
        const char *what;
        std::string to;
    } cases[] = {
        {"a name that is not there", "nowhere"},
        {"a directory that is not there", home_ + "/no-such-dir/rc"},
    };
    // The message names the link, not where it points, and gives ENOENT's text for both a missing
    // file and a missing directory.
    const std::string unopened =
        "update_rc() : Unable to open rc file: " + rc_path() + ": No such file or directory\n";
    for (const auto &c : cases) {
        // Clears the previous case's link so that symlink() can create the rc name again.
        std::remove(rc_path().c_str());
        ASSERT_EQ(::symlink(c.to.c_str(), rc_path().c_str()), 0) << c.what;
        auto r = save(kSaveHost1);
        // A save that cannot open the file reports the problem but does not stop the run: the
        // status is still CONFIG_CONTINUE.
        EXPECT_EQ(r.status, CONFIG_CONTINUE) << c.what;
        EXPECT_NE(r.err.find(unopened), std::string::npos) << c.what << "\n" << r.err;
        // home_ holds only the dangling link. No file was created at the link's target or beside
        // the link.
        EXPECT_EQ(names_in(home_), std::vector<std::string>{".ziradova"}) << c.what;
    }
}
#endif

TEST_F(StanzaSave, FailuresLeaveTheRcFileAndNoTemporaryFile)
{
    const std::string too_long =
        "Parameter error in " + rc_path() + ", line 3: line longer than 1023 characters\n";
    // Longer than the file-size limits below once the stanza is saved into it.
    const std::string long_rc =
        "[default]\n# " + std::string(400, 'c') + "\n[host1]\nACCESS tcp/1\n";
    // The expected result of a successful save of long_rc: the comment is kept, and the one ACCESS
    // line is replaced by the three written lines.
    const std::string long_rc_saved = "[default]\n# " + std::string(400, 'c') +
                                      "\n[host1]\n"
                                      "ALLOW_IP                    10.0.0.1\n"
                                      "ACCESS                      tcp/22\n"
                                      "SPA_SERVER                  host1\n";
    const std::string too_large =
        "update_rc() : Unable to write temporary rc file: " + tmp_path() + ": File too large\n";
    // `bad` is the rc content, which must survive unchanged. `err` is the exact stderr expected.
    struct {
        const char *what;
        std::string bad;
        std::string err;
        long long limit = -1; // the file-size limit of the save, when 0 or more
    } cases[] = {
        {"a malformed line", "[default]\n[host1]\nACCESS tcp/1\nKEY_BASE64\n[x]\n",
         "*Invalid entry in '" + rc_path() + "', line 4: var=KEY_BASE64\n"},
        // Refused as the reader refuses it, by the same message.
        {"a line longer than the reader takes",
         "[default]\n[host1]\nACCESS tcp/" + std::string(1017, '1') + "\n[x]\n", too_long},
        {"one that ends the file without a newline",
         "[default]\n[host1]\nKEY " + std::string(5000, 'k'), too_long},
        {"one after a long header",
         "[host1] " + std::string(2000, 'h') + "\n# c\nSPA_SERVER " + std::string(1013, 's') +
             "\r\n",
         too_long},
#ifndef _WIN32
        // The write fails as the limit is reached: the rc file and its keys
        // are never left cut, nor a copy of them beside it.
        {"the file-size limit stops the write", long_rc, too_large, 300},
        {"the file-size limit stops the last byte", long_rc, too_large,
         static_cast<long long>(long_rc_saved.size()) - 1},
#endif
    };
    // After each case the rc file still has its old bytes, no temporary file exists, and home_
    // holds only .ziradova.
    for (const auto &c : cases) {
        write_file(rc_path(), c.bad);
        // A limit of -1 takes the plain save path in StanzaSave::save, and any other value runs
        // under that file-size limit.
        auto r = save(kSaveHost1, c.limit);
        // The knock goes on whatever the save did.
        EXPECT_EQ(r.status, CONFIG_CONTINUE) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // The 5000 'k' characters of a refused KEY line must not be echoed into the error text.
        EXPECT_EQ(r.err.find("kkkk"), std::string::npos) << c.what;
        EXPECT_EQ(read_file(rc_path()), c.bad) << c.what;
        EXPECT_FALSE(file_exists(tmp_path())) << c.what;
        EXPECT_EQ(names_in(home_), std::vector<std::string>{".ziradova"}) << c.what;
    }

    // Nothing blocks the next save.
    write_file(rc_path(), long_rc);
    // Without a limit, the same long_rc that failed above now saves in full.
    auto r = save(kSaveHost1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(rc_path()), long_rc_saved);
}

// A save never makes the file larger than the readers take (4 MiB): such a
// save is refused and leaves the file as it was; a file already above that
// is not read for a save at all.
TEST_F(StanzaSave, NeverBeyondTheBoundOfTheReaders)
{
    // vars is 37 + 35 + 34 = 106 bytes, counting the name padded to 28 columns plus the value and
    // the newline. It replaces the 13-byte old_var, so every save here grows the file by 93 bytes.
    const std::string vars = "ALLOW_IP                    10.0.0.1\n"
                             "ACCESS                      tcp/22\n"
                             "SPA_SERVER                  host1\n";
    const std::string old_var = "ACCESS tcp/1\n";
    const std::string head = "[default]\n[host1]\n" + old_var;
    // The file's size for a saved result of `after` bytes: the variables
    // replace the old line and the NUL bytes after it stay.
    auto before_for = [&](std::uint64_t after) { return after - vars.size() + old_var.size(); };
    const std::string too_large =
        "update_rc() : Unable to update rc file: " + rc_path() + " would be larger than 4 MiB.\n";
    // `size` is the size of the file written before the save. `status` and `err` describe the
    // whole run. `saved` says whether the result must be the grown file or the untouched original.
    struct {
        const char *what;
        std::uint64_t size;
        config_status status;
        std::string err;
        bool saved;
    } cases[] = {
        {"a result of the bound itself", before_for(sized_files::bound), CONFIG_CONTINUE, "", true},
        {"a result one byte larger", before_for(sized_files::bound + 1), CONFIG_CONTINUE, too_large,
         false},
        {"a file above the bound to begin with", sized_files::bound + 1, CONFIG_STOP_FAILURE,
         "[*] Refusing to use " + rc_path() + ": it is larger than 4 MiB.\n", false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(sized_files::make(rc_path(), head, c.size)) << c.what;
        // The padded file is read back so that the unsaved rows can compare against it byte for
        // byte.
        const std::string before = read_file(rc_path());
        auto r = save(kSaveHost1);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        const std::string after = read_file(rc_path());
        if (c.saved) {
            EXPECT_EQ(after.size(), sized_files::bound) << c.what;
            // The padding after `head` is copied unchanged after the new variables, which brings
            // the file exactly to the bound.
            EXPECT_EQ(after, "[default]\n[host1]\n" + vars + before.substr(head.size())) << c.what;
        } else {
            EXPECT_EQ(after, before) << c.what;
        }
        EXPECT_FALSE(file_exists(tmp_path())) << c.what;
    }

    // What the reading before a save would refuse is refused by the save too.
    ASSERT_TRUE(sized_files::make(rc_path(), head, sized_files::bound + 1));
    // update_rc is called directly here, without the option run and its read of the rc file, so
    // only the save's own size check can produce the refusal.
    OptionsHolder opts;
    std::strcpy(opts->rc_file, rc_path().c_str());
    std::strcpy(opts->use_rc_stanza, "host1");
    // A mask with only ACCESS marked is enough to make update_rc try a save of the stanza.
    rc_save_mask mask = rc_mask_bit(QEL_ACCESS);
    FdCapture err(2);
    // The refusal still returns 0, and FdCapture(2) collects the same one-line message on stderr
    // that the full run printed.
    EXPECT_EQ(update_rc(opts.get(), &mask), 0);
    EXPECT_EQ(err.stop(), "[*] Refusing to use " + rc_path() + ": it is larger than 4 MiB.\n");
    // The file keeps its bound + 1 bytes, so the refused save did not truncate it.
    EXPECT_EQ(read_file(rc_path()).size(), sized_files::bound + 1);
    EXPECT_FALSE(file_exists(tmp_path()));
}

#ifndef _WIN32
// An rc path in a directory where others may plant links (sticky and
// writable by all, like /tmp): a link there of another user's is never
// saved through, not even into a file of the user's, which would get the
// stanza and its keys. One line names the link and its owner; the link, what
// it leads to and the directory stay as they were. A link of the user's own
// or of root's is saved through as before.
TEST_F(StanzaSave, NeverSavesThroughAnotherUsersLink)
{
    // Mode 01777 makes the directory writable by everyone and sticky, which are the conditions
    // under which another user's link must be refused.
    const std::string shared = home_ + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string link = shared + "/rc";
    const std::string notes = home_ + "/notes.txt";
    const std::string notes_text = "[default]\n# my notes, nothing for the client\n";
    // The name that the refusal message must show for file_kinds::other_user.
    const std::string other_name = file_kinds::other_user_name();
    // `owner` is the uid given to the link with lchown(). `saved` says whether the save must go
    // through the link into notes.txt.
    struct {
        const char *what;
        uid_t owner;
        bool saved;
    } rows[] = {
        {"a link of another user", file_kinds::other_user, false},
        {"a link of the user's own", ::geteuid(), true},
        {"a link of root", 0, true},
    };
    for (const auto &row : rows) {
        // Giving a link to another uid needs root. Without root, both the other-user row and the
        // root row are skipped, and only the user's own link is tested.
        if (row.owner != ::geteuid() && ::geteuid() != 0) {
            skip_row(std::string(row.what) + ": only root can give a link to another user");
            continue;
        }
        // Each row starts from a fresh link and a fresh notes.txt with mode 0644, so an earlier
        // row's save cannot affect this row's checks.
        std::remove(link.c_str());
        write_file(notes, notes_text);
        ::chmod(notes.c_str(), 0644);
        ASSERT_EQ(::symlink(notes.c_str(), link.c_str()), 0) << row.what;
        // lchown() changes the link itself, not notes.txt, so only the link's owner differs
        // between rows.
        ASSERT_EQ(::lchown(link.c_str(), row.owner, row.owner), 0) << row.what;
        auto args = kSaveHost1;
        // --key-rijndael puts a KEY line in the stanza, so a save through a refused link would
        // have written the key into notes.txt.
        args.insert(args.end(), {"--rc-file", link, "--key-rijndael", "sekrit"});
        auto r = save(args);
        EXPECT_EQ(r.status, CONFIG_CONTINUE) << row.what << r.err;
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0) << row.what;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << row.what;
        // The link keeps its owner and stays a link in every row, whether the save went through it
        // or was refused.
        EXPECT_EQ(st.st_uid, row.owner) << row.what;
        // The shared directory holds only the link: no temporary file was made beside it, even in
        // the rows that saved.
        EXPECT_EQ(names_in(shared), std::vector<std::string>{"rc"}) << row.what;
        // home_ holds only notes.txt and shared. No default .ziradova appears, so --rc-file sent
        // the save only through the link.
        EXPECT_EQ(names_in(home_), (std::vector<std::string>{"notes.txt", "shared"})) << row.what;
        if (row.saved) {
            EXPECT_NE(read_file(notes).find("SPA_SERVER                  host1\n"),
                      std::string::npos)
                << row.what;
            EXPECT_EQ(r.err.find("Refusing"), std::string::npos) << row.what << r.err;
            continue;
        }
        const std::string refusal = "update_rc() : Refusing to save through " + link +
                                    ": a symbolic link owned by " + other_name + "\n";
        EXPECT_NE(r.err.find(refusal), std::string::npos) << row.what << "\n" << r.err;
        // find() and rfind() give the same position only when the refusal appears exactly once in
        // stderr.
        EXPECT_EQ(r.err.find(refusal), r.err.rfind(refusal)) << row.what << ": one line";
        EXPECT_EQ(read_file(notes), notes_text) << row.what;
        // Neither the contents of notes.txt nor its 0644 mode changed, so the refused save did not
        // touch the file behind the link.
        EXPECT_EQ(file_mode(notes), 0644u) << row.what;
    }
}
#endif

TEST_F(StanzaSave, UnreadableRcFileLeavesNoTemporaryFile)
{
    // A directory at the rc path: opening it for the stanza read and for the save must fail, or,
    // off Windows, be refused first.
    const std::string dir = home_ + "/rc-is-a-directory";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    auto args = kSaveHost1;
    args.push_back("--rc-file");
    args.push_back(dir);
    auto r = save(args);
#ifdef _WIN32
    // Windows refuses to open a directory as a file: the failure comes at
    // open, for the stanza read and again for the save.
    EXPECT_EQ(r.status, CONFIG_CONTINUE);
    const std::string refused = "Unable to open rc file: " + dir + ": Permission denied\n";
    // On Windows the same open error appears twice: once bare from the read, then again prefixed
    // by update_rc().
    EXPECT_EQ(r.err, refused + "update_rc() : " + refused);
#else
    // No regular file: refused before anything is read or saved.
    EXPECT_EQ(r.status, CONFIG_STOP_FAILURE);
    EXPECT_EQ(r.err, "[*] Refusing to use " + dir + ": it is not a regular file.\n");
#endif
    // Whichever path the save took, no file was created at the directory's name plus ".updated".
    EXPECT_FALSE(file_exists(dir + ".updated"));
}

TEST_F(StanzaSave, ForeignTemporaryFileIsNeitherUsedNorRemoved)
{
    write_file(rc_path(), "[default]\n");
    // A file already at the temporary name, holding someone else's text.
    write_file(tmp_path(), "someone else's\n");
    auto r = save(kSaveHost1);
    EXPECT_EQ(r.status, CONFIG_CONTINUE);
    // The temporary file is created only when no file of that name exists, which gives the "File
    // exists" error. The save then stops without touching the rc file and without deleting the
    // other file.
    EXPECT_EQ(r.err, "update_rc() : Unable to create temporary rc file: " + tmp_path() +
                         ": File exists\n");
    EXPECT_EQ(read_file(rc_path()), "[default]\n");
    EXPECT_EQ(read_file(tmp_path()), "someone else's\n");
}

TEST_F(StanzaSave, ValueFormsOfEveryKind)
{
    write_file(rc_path(), "[default]\n");
    // The arguments come in an order that differs from the table's, and the output follows the
    // table. Digest and mode names are written in upper case, switches become "Y", and
    // --time-offset-minus 3h becomes -3h. --hmac-digest-type also brings USE_HMAC Y.
    auto r = save({"-T",
                   "--save-rc-stanza",
                   "-n",
                   "s",
                   "-m",
                   "sha384",
                   "--hmac-digest-type",
                   "sha1",
                   "-P",
                   "tcp",
                   "-M",
                   "ctr",
                   "-p",
                   "99",
                   "-S",
                   "5",
                   "--nat-port",
                   "7",
                   "--time-offset-minus",
                   "3h",
                   "-r",
                   "--nat-local",
                   "--no-save-args",
                   "-R",
                   "-U",
                   "bob",
                   "-N",
                   "n,1",
                   "--resolve-url",
                   "https://u/",
                   "-w",
                   "/bin/w",
                   "-G",
                   "/k",
                   "--get-hmac-key",
                   "/hk",
                   "-f",
                   "30"});
    ASSERT_EQ(r.status, CONFIG_CONTINUE) << r.err;
    EXPECT_EQ(read_file(rc_path()), "[default]\n\n[s]\n"
                                    "DIGEST_TYPE                 SHA384\n"
                                    "SPA_SERVER_PROTO            tcp\n"
                                    "SPA_SERVER_PORT             99\n"
                                    "SPA_SOURCE_PORT             5\n"
                                    "FW_TIMEOUT                  30\n"
                                    "TIME_OFFSET                 -3h\n"
                                    "ENCRYPTION_MODE             CTR\n"
                                    "SPOOF_USER                  bob\n"
                                    "RAND_PORT                   Y\n"
                                    "HMAC_DIGEST_TYPE            SHA1\n"
                                    "USE_HMAC                    Y\n"
                                    "KEY_FILE                    /k\n"
                                    "HMAC_KEY_FILE               /hk\n"
                                    "NAT_ACCESS                  n,1\n"
                                    "RESOLVE_URL                 https://u/\n"
                                    "NAT_LOCAL                   Y\n"
                                    "NAT_PORT                    7\n"
                                    "RESOLVE_IP_HTTPS            Y\n"
                                    "WGET_CMD                    /bin/w\n"
                                    "NO_SAVE_ARGS                Y\n");
}

// What a save writes must read back without ending the next knock.
TEST_F(StanzaSave, SavedStanzaReadsBack)
{
    write_file(rc_path(), "[default]\n");
    // `-u ""` and `-A ""` give empty values, which the save reports on stderr and leaves out. The
    // five -v flags are written as VERBOSE 4.
    auto r = save({"-D",
                   "host1",
                   "-a",
                   "10.0.0.1",
                   "--save-rc-stanza",
                   "-f",
                   "65536",
                   "--time-offset-plus",
                   "2000m",
                   "-u",
                   "",
                   "-A",
                   "",
                   "-v",
                   "-v",
                   "-v",
                   "-v",
                   "-v",
                   "--key-rijndael",
                   "sekrit"});
    ASSERT_EQ(r.status, CONFIG_CONTINUE) << r.err;
    // ACCESS and HTTP_USER_AGENT each get one warning, in this order, and neither variable is
    // written.
    EXPECT_EQ(r.err, "[-] ACCESS has no value that the rc file can hold; not saved.\n"
                     "[-] HTTP_USER_AGENT has no value that the rc file can hold; not saved.\n");
    // The verbose output from add_single_var_to_rc must not contain the key's value, although it
    // does name SPA_SERVER's.
    EXPECT_EQ(r.out.find("sekrit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("add_single_var_to_rc() : Updating param (18) SPA_SERVER to host1"),
              std::string::npos);
    EXPECT_EQ(read_file(rc_path()), "[default]\n\n[host1]\n"
                                    "FW_TIMEOUT                  65536\n"
                                    "ALLOW_IP                    10.0.0.1\n"
                                    "TIME_OFFSET                 2000m\n"
                                    "SPA_SERVER                  host1\n"
                                    "KEY                         sekrit\n"
                                    "VERBOSE                     4\n");

    // A fresh OptionsHolder reads the saved stanza back with -n. The read must not end the run,
    // and it must give the values that were saved.
    OptionsHolder back;
    auto rb = run({"-n", "host1"}, back.get());
    ASSERT_EQ(rb.status, CONFIG_CONTINUE) << rb.err;
    EXPECT_EQ(back->fw_timeout, 65536);
    // 2000 minutes times 60 is 120000, so the read-back value is counted in seconds while the file
    // keeps the "2000m" form.
    EXPECT_EQ(back->time_offset_plus, 120000);
    EXPECT_STREQ(back->key, "sekrit");
    EXPECT_EQ(back->verbose, 4);
}

TEST_F(StanzaSave, ZeroOffsetAndSmallVerbosityForms)
{
    // Each row adds options to a save of stanza s under -T, and must produce exactly the one
    // written line given.
    struct {
        std::vector<std::string> extra;
        std::string lines;
    } cases[] = {
        {{"--time-offset-plus", "0"}, "TIME_OFFSET                 0\n"},
        {{"--time-offset-plus", "5m", "--time-offset-minus", "90"},
         "TIME_OFFSET                 -90\n"},
        {{"--time-offset-plus", "1000h"}, "TIME_OFFSET                 1000h\n"},
        {{"--time-offset-minus", "1440m"}, "TIME_OFFSET                 -1d\n"},
        {{"-v"}, "VERBOSE                     Y\n"},
    };
    // The cases fit the largest whole unit. 1440m is 24 hours, a whole day, so it is written as
    // -1d. 1000h is not a whole number of days and stays 1000h. 90 is not a whole number of
    // minutes and stays -90. With both 5m plus and 90 minus given, the minus offset is what gets
    // written.
    for (const auto &c : cases) {
        write_file(rc_path(), "[default]\n");
        std::vector<std::string> args{"-T", "--save-rc-stanza", "-n", "s"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = save(args);
        ASSERT_EQ(r.status, CONFIG_CONTINUE) << r.err;
        EXPECT_EQ(read_file(rc_path()), "[default]\n\n[s]\n" + c.lines);
        OptionsHolder back;
        // Each written form must read back with CONFIG_CONTINUE, including TIME_OFFSET 0 and
        // VERBOSE Y.
        EXPECT_EQ(run({"-T", "-n", "s"}, back.get()).status, CONFIG_CONTINUE);
    }
}

// Every option that the second pass or the first acts on, given alone with
// a save: the variables it marks and only those are written, in table order,
// each in its written form. The default stanza makes the GPG and the spoofed
// source options valid on their own; it is read, not saved.
TEST_F(StanzaSave, EachOptionSavesExactlyTheVariablesItMarks)
{
    // Builds a line in the saved format: the name left-aligned in 24 columns, four spaces, then
    // the value. A fixed 128-byte buffer is enough for the short names and values in these cases.
    auto line = [](const char *name, const char *value) {
        char buf[128];
        std::snprintf(buf, sizeof(buf), "%-24s    %s\n", name, value);
        return std::string(buf);
    };
    // Many GPG options also switch on GPG, and several HMAC ones switch on HMAC. Their rows
    // therefore expect USE_GPG or USE_HMAC next to their own line, in table order.
    const std::string use_gpg = line("USE_GPG", "Y");
    const std::string use_hmac = line("USE_HMAC", "Y");
    const std::string https = line("RESOLVE_IP_HTTPS", "Y");
    // `option` is the option with its value, if any. `lines` is everything expected in [s], where
    // an empty string means the option marks nothing. The "/gnupg\\" row shows that the trailing
    // backslash is not written.
    struct {
        std::vector<std::string> option;
        std::string lines;
    } cases[] = {
        {{"--allow-ip", "10.0.0.1"}, line("ALLOW_IP", "10.0.0.1")},
        {{"--access", "tcp/22"}, line("ACCESS", "tcp/22")},
        {{"--save-packet-append"}, ""},
        {{"--save-packet", "/p"}, ""},
        {{"--force-stanza"}, ""},
        {{"--no-save-args"}, line("NO_SAVE_ARGS", "Y")},
        {{"--server-cmd", "echo"}, ""},
        {{"--digest-type", "sha512"}, line("DIGEST_TYPE", "SHA512")},
        {{"-m", "sha384"}, line("DIGEST_TYPE", "SHA384")},
        {{"--destination", "host1"}, line("SPA_SERVER", "host1")},
        {{"--save-args-file", "/e"}, ""},
        {{"--encryption-mode", "ctr"}, line("ENCRYPTION_MODE", "CTR")},
        {{"-M", "cbc"}, line("ENCRYPTION_MODE", "CBC")},
        {{"--fw-timeout", "30"}, line("FW_TIMEOUT", "30")},
        {{"--gpg-encryption"}, use_gpg},
        {{"--gpg-recipient-key", "r2"}, use_gpg + line("GPG_RECIPIENT", "r2")},
        {{"--gpg-signer-key", "me"}, use_gpg + line("GPG_SIGNER", "me")},
        {{"--gpg-home-dir", "/gnupg\\"}, use_gpg + line("GPG_HOMEDIR", "/gnupg")},
        {{"--gpg-exe", "/bin/gpg"}, use_gpg + line("GPG_EXE", "/bin/gpg")},
        {{"--gpg-agent"}, use_gpg + line("USE_GPG_AGENT", "Y")},
        {{"--gpg-no-signing-pw"}, use_gpg + line("GPG_NO_SIGNING_PW", "Y")},
        {{"--get-key", "/k"}, line("KEY_FILE", "/k")},
        // It switches HMAC on but does not save that.
        {{"--get-hmac-key", "/hk"}, line("HMAC_KEY_FILE", "/hk")},
        {{"--http-proxy", "proxy:3128"}, ""},
        {{"--key-rijndael", "sekrit"}, line("KEY", "sekrit")},
        {{"--key-base64-rijndael", "QUJD"}, line("KEY_BASE64", "QUJD")},
        {{"--key-base64-hmac", "QUJD"}, line("HMAC_KEY_BASE64", "QUJD") + use_hmac},
        {{"--key-hmac", "hk"}, line("HMAC_KEY", "hk") + use_hmac},
        {{"--key-len", "16"}, ""},
        {{"--hmac-key-len", "32"}, use_hmac},
        {{"--hmac-digest-type", "sha1"}, line("HMAC_DIGEST_TYPE", "SHA1") + use_hmac},
        {{"--icmp-type", "8"}, ""},
        {{"--icmp-code", "0"}, ""},
        {{"--last-cmd"}, ""},
        {{"--nat-access", "1.2.3.4,22"}, line("NAT_ACCESS", "1.2.3.4,22")},
        {{"--nat-local"}, line("NAT_LOCAL", "Y")},
        {{"--nat-port", "7"}, line("NAT_PORT", "7")},
        {{"--nat-rand-port"}, line("NAT_RAND_PORT", "Y")},
        {{"--server-port", "99"}, line("SPA_SERVER_PORT", "99")},
        {{"--server-proto", "tcp"}, line("SPA_SERVER_PROTO", "tcp")},
        {{"--spoof-source", "10.0.0.9"}, line("SPOOF_SOURCE_IP", "10.0.0.9")},
        {{"--spoof-src", "10.0.0.9"}, line("SPOOF_SOURCE_IP", "10.0.0.9")},
        {{"--rc-file", rc_path()}, ""},
        {{"--rand-port"}, line("RAND_PORT", "Y")},
        {{"--resolve-ip-http"}, https},
        {{"--resolve-ip-https"}, https},
        {{"--resolve-http-only"}, https + line("RESOLVE_HTTP_ONLY", "Y")},
        {{"--resolve-url", "https://u/"}, line("RESOLVE_URL", "https://u/")},
        {{"--server-resolve-ipv4"}, line("SERVER_RESOLVE_IPV4", "Y")},
        {{"--show-last"}, ""},
        {{"--source-ip"}, ""},
        {{"--source-port", "5"}, line("SPA_SOURCE_PORT", "5")},
        {{"--stdin"}, ""},
        {{"--test"}, ""},
        {{"--time-offset-plus", "5m"}, line("TIME_OFFSET", "5m")},
        {{"--time-offset-minus", "90"}, line("TIME_OFFSET", "-90")},
        {{"--user-agent", "ua"}, line("HTTP_USER_AGENT", "ua")},
        {{"--use-hmac"}, use_hmac},
        {{"--use-wget-user-agent"}, line("USE_WGET_USER_AGENT", "Y")},
        {{"--spoof-user", "bob"}, line("SPOOF_USER", "bob")},
        {{"--verbose"}, line("VERBOSE", "Y")},
        {{"--version"}, ""},
        {{"--wget-cmd", "/bin/w"}, line("WGET_CMD", "/bin/w")},
    };
    // The save's own options, and those that end the call before or instead
    // of this save.
    const std::vector<std::string> not_here = {
        "--save-rc-stanza", "--named-config", "--stanza-list", "--help",
        "--key-gen",        "--key-gen-file", "--fd",          "--fault-injection-tag",
        "--no-rc-file",     "--no-home-dir"};
    // Each option in option_rows() must be listed either in not_here or as the first word of some
    // case, so an option added to the table without a row here makes this test fail. A row with no
    // long name is matched by "-" and its short letter.
    for (const option_row &o : option_rows()) {
        const std::string given =
            o.name != nullptr ? std::string("--") + o.name : std::string{'-', char(o.val)};
        bool covered = std::find(not_here.begin(), not_here.end(), given) != not_here.end();
        for (const auto &c : cases)
            covered = covered || c.option[0] == given;
        EXPECT_TRUE(covered) << given << " has no row here";
    }
    // The default stanza gives GPG a recipient and the spoofed source a raw protocol. It must come
    // out unchanged ahead of the appended [s].
    const std::string before = "[default]\nGPG_RECIPIENT rcpt\nSPA_SERVER_PROTO udpraw\n";
    for (const auto &c : cases) {
        write_file(rc_path(), before);
        std::vector<std::string> args{"-T", "--save-rc-stanza", "-n", "s"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        auto r = save(args);
        // An ASSERT here stops at the first option whose save does not continue, naming that
        // option.
        ASSERT_EQ(r.status, CONFIG_CONTINUE) << c.option[0] << r.err;
        EXPECT_EQ(r.err, "") << c.option[0];
        EXPECT_EQ(read_file(rc_path()), before + "\n[s]\n" + c.lines) << c.option[0];
    }
}

// What add_single_var_to_rc writes for these positions, one after another.
std::string lines_written(const client_options &opts, std::initializer_list<unsigned> positions)
{
    // std::tmpfile() gives an unnamed file that fclose() removes. If it cannot be made, the
    // returned text simply fails the comparison.
    std::FILE *f = std::tmpfile();
    if (f == nullptr)
        return "(no temporary file)";
    // Every position is written to the same stream, so the result shows what each position adds,
    // or does not add, in order.
    for (unsigned pos : positions)
        add_single_var_to_rc(f, pos, &opts);
    std::rewind(f);
    char buf[256] = {};
    // At most 255 bytes are read, and the caller compares exactly those, which is enough for the
    // short lines these tests expect.
    const std::size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    return std::string(buf, n);
}

TEST(AddSingleVar, UnknownPositionWritesNothing)
{
    client_options opts{};
    std::strcpy(opts.spa_server_str, "x");
    // Of the three positions, only QEL_SPA_SERVER writes anything. The other two write nothing and
    // do not stop the next position from being written.
    EXPECT_EQ(lines_written(opts, {44, QEL_GPG_SIGNING_PW, QEL_SPA_SERVER}),
              "SPA_SERVER                  x\n");
}

// The variables that no option marks: RESOLVE_IP_HTTP has a written form,
// the two GPG passwords have none.
TEST(AddSingleVar, VariablesThatNoOptionMarks)
{
    client_options opts{};
    // resolve_ip_http_https set to 1 gives RESOLVE_IP_HTTP its "Y". Even with key and key_base64
    // filled in, the two GPG password positions write nothing.
    opts.resolve_ip_http_https = 1;
    std::strcpy(opts.key, "pw");
    std::strcpy(opts.key_base64, "QUJD");
    EXPECT_EQ(
        lines_written(opts, {QEL_GPG_SIGNING_PW, QEL_GPG_SIGNING_PW_BASE64, QEL_RESOLVE_IP_HTTP}),
        "RESOLVE_IP_HTTP             Y\n");
}

// A variable that is read but has no written form is dropped by every save
// without a word: only the two GPG passwords are meant to be.
TEST(AddSingleVar, EveryVariableButTheGpgPasswordsHasAWrittenForm)
{
    client_options opts{};
    // With all options zeroed, rc_var_value must report a value for every variable in
    // qel_var_array except the two GPG passwords. A new variable in the table without a written
    // form fails here under its own name.
    for (const rc_var &v : qel_var_array) {
        char val[MAX_LINE_LEN];
        const bool unwritten = v.pos == QEL_GPG_SIGNING_PW || v.pos == QEL_GPG_SIGNING_PW_BASE64;
        EXPECT_EQ(rc_var_value(v.pos, &opts, val, sizeof(val)), !unwritten) << v.name;
    }
}

} // namespace
