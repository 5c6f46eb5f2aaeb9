// The option table that the parser, the echo, the argv overwrite and the
// saved line all read: whether an option carries a key is its own column.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arg_secrets.h"
#include "log_msg.h"
#include "option_table.h"
#include "test_support.h"

namespace {

class OptionTable : public TempHomeTest {};

std::vector<arg_secret> classify(std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    return classify_args(static_cast<int>(argv.size()), argv.data());
}

// Walks every long option of the table: an option whose value the parser
// stores as a key is marked as a key option, and every key option's value is
// hidden, as the next word and after '='; no other option's value is. A
// value given after '=' to an option that takes none is hidden as well.
TEST_F(OptionTable, KeyColumnIsWhatTheParserTakesAsAKey)
{
    using k = arg_secret;
    // Base64 text, so that the Base64 key options take it too.
    const std::string value = "Zq9Xk3Vw7Rt2";
    // --key-gen-file writes its keys into the file named by the value.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(home_);
    int keys = 0;
    for (const option_row &o : option_rows()) {
        if (o.name == nullptr)
            continue;
        const std::string name = std::string("--") + o.name;
        if (!o.has_arg) {
            EXPECT_EQ(classify({"dozeri", name + "=" + value}),
                      (std::vector<k>{k::none, k::key_inline}))
                << name;
            continue;
        }
        OptionsHolder opts;
        log_new();
        run({"--no-rc-file", "-T", name + "=" + value}, opts.get());
        bool stored_as_key = false;
        for (const char *field :
             {opts->key, opts->key_base64, opts->hmac_key, opts->hmac_key_base64})
            stored_as_key = stored_as_key || value == field;
        EXPECT_EQ(o.is_key, stored_as_key) << name;
        keys += o.is_key ? 1 : 0;

        const k shown = o.is_key ? k::key_value : k::none;
        EXPECT_EQ(classify({"dozeri", name, value}),
                  (std::vector<k>{k::none, o.is_key ? k::key_option : k::none, shown}))
            << name;
        EXPECT_EQ(classify({"dozeri", name + "=" + value}),
                  (std::vector<k>{k::none, o.is_key ? k::key_inline : k::none}))
            << name;
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(keys, 4);
}

// The parser's short options, built from the table's letters.
TEST(OptionLetters, ShortOptionStringKeepsItsLettersAndOrder)
{
    EXPECT_EQ(short_option_letters(), "a:A:bB:C:D:E:f:gG:hH:kK:lm:M:n:N:p:P:Q:rRsS:Tu:U:vVw:");
}

} // namespace
