// The help text: exact bytes against the golden file, and its layout.
#include <sstream>
#include <string>
#include <vector>

#include "log_msg.h"
#include "test_support.h"

namespace {

// Reads the expected help text. An empty result stops MatchesGoldenFileExactly at its
// ASSERT_FALSE, so an empty golden file can never match an empty output.
std::string golden_usage()
{
    return read_file(std::string(CLIENT_CONFIG_GOLDEN_DIR) + "/usage.txt");
}

TEST(Usage, MatchesGoldenFileExactly)
{
    log_new();
    // Standard error is captured as well as standard output, so any stray text that usage() writes
    // to error fails the test.
    FdCapture err(2);
    FdCapture out(1);
    usage();
    std::string o = out.stop();
    EXPECT_EQ(err.stop(), "");
    const std::string golden = golden_usage();
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(o, golden);
}

TEST(Usage, EntriesStartTheirDescriptionInColumn30)
{
    std::istringstream in(golden_usage());
    std::string line;
    int entries = 0;
    bool in_entries = false;
    // Layout rules hold only after the "Usage: " line and its blank follower. Every later
    // non-empty line needs more than 29 characters and a non-space at index 29 (column 30), where
    // descriptions start.
    while (std::getline(in, line)) {
        if (line.rfind("Usage: ", 0) == 0) {
            in_entries = true;
            std::getline(in, line); // the empty line after it
            continue;
        }
        if (!in_entries || line.empty())
            continue;
        ASSERT_GT(line.size(), 29u) << line;
        EXPECT_NE(line[29], ' ') << line;
        // An entry line has its dash at index 1 (" -h, ...") or at index 5 ("     --long" with no
        // short form). It must keep a space at index 28, so an option name that runs into column
        // 29 fails here.
        if (line[1] == '-' || line[5] == '-') {
            ++entries;
            EXPECT_EQ(line[28], ' ') << line;
        } else {
            // Any other line continues a description and must be all spaces up to column 29.
            EXPECT_EQ(line.substr(0, 29), std::string(29, ' ')) << line;
        }
    }
    // Counts entry lines, not options. Adding or removing a help entry changes this number.
    EXPECT_EQ(entries, 63);
}

class UsageFromOptions : public TempHomeTest {};

// -h wins even after an unknown option and ends with success. An unknown option, or a short option
// missing its argument, ends with failure. Every case still prints the help text.
TEST_F(UsageFromOptions, HelpEndsWithZeroUnknownOptionWithOne)
{
    struct {
        std::vector<std::string> args;
        config_status status;
    } cases[] = {
        {{"-h"}, CONFIG_STOP_SUCCESS},
        {{"--help"}, CONFIG_STOP_SUCCESS},
        {{"--bogus", "-h"}, CONFIG_STOP_SUCCESS},
        {{"-D", "h", "-a", "1.2.3.4", "--bogus"}, CONFIG_STOP_FAILURE},
        {{"-D", "h", "-a", "1.2.3.4", "-p"}, CONFIG_STOP_FAILURE},
    };
    for (const auto &c : cases) {
        OptionsHolder opts;
        // Each case gets a fresh OptionsHolder, so nothing config_init left in one run carries
        // into the next.
        auto r = run(c.args, opts.get());
        EXPECT_EQ(r.status, c.status) << c.args.back();
        // The rc file may be created first (unknown option case); the help
        // text ends the output.
        ASSERT_GE(r.out.size(), golden_usage().size());
        EXPECT_EQ(r.out.substr(r.out.size() - golden_usage().size()), golden_usage());
    }
}

// The parser's complaint about an option it refuses comes once, in the
// first pass, and names the option without what follows '=': a key given to
// an ambiguous or mistyped key option never reaches the screen. The text is
// the parser's own otherwise.
TEST_F(UsageFromOptions, RefusedOptionIsNamedOnceWithoutItsValue)
{
    // -D and -a are supplied so that the one refused option appended by with() is the only
    // complaint.
    const std::vector<std::string> knock{"-D", "h", "-a", "1.2.3.4"};
    auto with = [&](std::initializer_list<std::string> more) {
        std::vector<std::string> args = knock;
        args.insert(args.end(), more);
        return args;
    };
    // These are the candidates the parser lists for the ambiguous "--key-" prefix. The comparison
    // is exact, so their order matters.
    const std::string keys =
        " '--key-gen' '--key-gen-file' '--key-rijndael' '--key-base64-rijndael'"
        " '--key-base64-hmac' '--key-hmac' '--key-len'";
    struct {
        const char *what;
        std::vector<std::string> args;
        config_status status;
        std::string err;
        // Only the two rows that refuse the name of a key variable set this to false. Those rows
        // expect no standard output at all.
        bool usage = true; // the usage text follows
    } cases[] = {
        {"ambiguous prefix of the key options", with({"--key-=TOPSECRET1"}), CONFIG_STOP_FAILURE,
         "dozeri: option '--key-' is ambiguous; possibilities:" + keys + "\n"},
        // The name of a key variable is refused before the parser names it.
        {"the name of a key variable", with({"--key=TOPSECRET1"}), CONFIG_STOP_FAILURE,
         "[*] Refusing --key=********: it spells a key option but would not be read as one.\n",
         false},
        {"ambiguous Base64 key prefix", with({"--key-base64-=VE9QU0VDUkVUMQ=="}),
         CONFIG_STOP_FAILURE,
         "dozeri: option '--key-base64-' is ambiguous; possibilities: '--key-base64-rijndael'"
         " '--key-base64-hmac'\n"},
        {"the name of the Base64 key variable", with({"--key-base64=VE9QU0VDUkVUMQ=="}),
         CONFIG_STOP_FAILURE,
         "[*] Refusing --key-base64=********: it spells a key option but would not be read as "
         "one.\n",
         false},
        {"misspelt key option", with({"--key-rijndaelx=TOPSECRET1"}), CONFIG_STOP_FAILURE,
         "dozeri: unrecognized option '--key-rijndaelx'\n"},
        {"misspelt key option after a stray word", with({"stray", "--key-rijndaelx=TOPSECRET1"}),
         CONFIG_STOP_FAILURE, "dozeri: unrecognized option '--key-rijndaelx'\n"},
        {"a value for an option without one", with({"--test=TOPSECRET1"}), CONFIG_STOP_FAILURE,
         "dozeri: option '--test' doesn't allow an argument\n"},
        {"a value for a prefix of an option without one", with({"--tes=TOPSECRET1"}),
         CONFIG_STOP_FAILURE, "dozeri: option '--test' doesn't allow an argument\n"},
        {"long option missing its argument, by a prefix", with({"--server-po"}),
         CONFIG_STOP_FAILURE, "dozeri: option '--server-port' requires an argument\n"},
        {"names of one option are no ambiguity", with({"--spoof-s"}), CONFIG_STOP_FAILURE,
         "dozeri: option '--spoof-source' requires an argument\n"},
        {"short option missing its argument", with({"-p"}), CONFIG_STOP_FAILURE,
         "dozeri: option requires an argument -- 'p'\n"},
        {"unknown short option", with({"-x"}), CONFIG_STOP_FAILURE,
         "dozeri: invalid option -- 'x'\n"},
        // The cluster is not done with: the word before it is a long option.
        {"unknown short option inside a cluster", with({"--test", "-xT"}), CONFIG_STOP_FAILURE,
         "dozeri: invalid option -- 'x'\n"},
        {"a colon is no option", with({"-:"}), CONFIG_STOP_FAILURE,
         "dozeri: invalid option -- ':'\n"},
        {"each refused option once", with({"--key-=TOPSECRET1", "-x", "--bogus=TOPSECRET1"}),
         CONFIG_STOP_FAILURE,
         "dozeri: option '--key-' is ambiguous; possibilities:" + keys +
             "\ndozeri: invalid option -- 'x'\ndozeri: unrecognized option '--bogus'\n"},
        {"named before the help text",
         {"--bogus=TOPSECRET1", "-h"},
         CONFIG_STOP_SUCCESS,
         "dozeri: unrecognized option '--bogus'\n"},
    };
    // Each row's error text must match exactly. Neither the raw secret nor its Base64 spelling may
    // appear in it, even inside an otherwise correct message.
    for (const auto &c : cases) {
        OptionsHolder opts;
        auto r = run(c.args, opts.get());
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.err.find("TOPSECRET"), std::string::npos) << c.what;
        EXPECT_EQ(r.err.find("VE9QU0VDUkVUMQ"), std::string::npos) << c.what;
        // Standard output is searched only for the raw secret. It still has to end with the help
        // text whenever usage is true.
        EXPECT_EQ(r.out.find("TOPSECRET"), std::string::npos) << c.what;
        // With no usage text expected, standard output must be empty. Neither a note about
        // creating the rc file nor the help may appear.
        if (!c.usage) {
            EXPECT_EQ(r.out, "") << c.what;
            continue;
        }
        // The help text ends the output, as in the earlier test. Output shorter than the golden
        // text stops the row here.
        ASSERT_GE(r.out.size(), golden_usage().size()) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - golden_usage().size()), golden_usage()) << c.what;
    }
}

} // namespace
