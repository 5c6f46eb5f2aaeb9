// The help text: exact bytes against the golden file, and its layout.
#include <sstream>
#include <string>
#include <vector>

#include "log_msg.h"
#include "test_support.h"

namespace {

std::string golden_usage() {
    return read_file(std::string(CLIENT_CONFIG_GOLDEN_DIR) + "/usage.txt");
}

TEST(Usage, MatchesGoldenFileExactly) {
    log_new();
    FdCapture err(2);
    FdCapture out(1);
    usage();
    std::string o = out.stop();
    EXPECT_EQ(err.stop(), "");
    const std::string golden = golden_usage();
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(o, golden);
}

TEST(Usage, EntriesStartTheirDescriptionInColumn30) {
    std::istringstream in(golden_usage());
    std::string line;
    int entries = 0;
    bool in_entries = false;
    while (std::getline(in, line)) {
        if (line.rfind("Usage: ", 0) == 0) {
            in_entries = true;
            std::getline(in, line);  // the empty line after it
            continue;
        }
        if (!in_entries || line.empty())
            continue;
        ASSERT_GT(line.size(), 29u) << line;
        EXPECT_NE(line[29], ' ') << line;
        if (line[1] == '-' || line[5] == '-') {
            ++entries;
            EXPECT_EQ(line[28], ' ') << line;
        } else {
            EXPECT_EQ(line.substr(0, 29), std::string(29, ' ')) << line;
        }
    }
    EXPECT_EQ(entries, 63);
}

class UsageFromOptions : public TempHomeTest {};

TEST_F(UsageFromOptions, HelpEndsWithZeroUnknownOptionWithOne) {
    struct { std::vector<std::string> args; config_status status; } cases[] = {
        {{"-h"}, CONFIG_STOP_SUCCESS},
        {{"--help"}, CONFIG_STOP_SUCCESS},
        {{"--bogus", "-h"}, CONFIG_STOP_SUCCESS},
        {{"-D", "h", "-a", "1.2.3.4", "--bogus"}, CONFIG_STOP_FAILURE},
        {{"-D", "h", "-a", "1.2.3.4", "-p"}, CONFIG_STOP_FAILURE},
    };
    for (const auto &c : cases) {
        OptionsHolder opts;
        auto r = run(c.args, opts.get());
        EXPECT_EQ(r.status, c.status) << c.args.back();
        // The rc file may be created first (unknown option case); the help
        // text ends the output.
        ASSERT_GE(r.out.size(), golden_usage().size());
        EXPECT_EQ(r.out.substr(r.out.size() - golden_usage().size()), golden_usage());
    }
}

} // namespace
