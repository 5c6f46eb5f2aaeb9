// The stand-alone pieces of the knock sequence: word split of a saved line,
// host-name check, and how key options are found in an argument vector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arg_secrets.h"
#include "knock_fixture.h"
#include "knock_sequence.h"
#include "saved_args.h"

namespace {

std::vector<std::string> split(const std::string &text, int *rc)
{
    char *words[ARGV_ROOM] = {};
    int n = 0;
    *rc = strtoargv(text.c_str(), words, &n);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(words[i]);
    if (*rc == 1) {
        EXPECT_EQ(words[n], nullptr) << "the entry after the last word is null";
    }
    free_argv(words, &n);
    EXPECT_EQ(n, 0);
    return out;
}

std::string words_line(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "w" + std::to_string(i) + " ";
    return s;
}

TEST(StrToArgv, SplitsAtWhiteSpaceWithoutEmptyWords)
{
    struct tcase {
        std::string text;
        int rc;
        std::vector<std::string> words;
    } cases[] = {
        {"", 1, {}},
        {" \t \n", 1, {}},
        {"dozeri -n web1 \n", 1, {"dozeri", "-n", "web1"}},
        {"  a\t\tb\n\vc\r\n", 1, {"a", "b", "c"}},
        {"tail-without-blank", 1, {"tail-without-blank"}},
        {words_line(28), 1, {}},
        {words_line(29), 0, {}},
    };
    for (const auto &c : cases) {
        int rc = -1;
        auto words = split(c.text, &rc);
        EXPECT_EQ(rc, c.rc) << c.text;
        if (c.rc == 1 && !c.words.empty()) {
            EXPECT_EQ(words, c.words) << c.text;
        }
        if (c.rc == 0) {
            EXPECT_TRUE(words.empty()) << "a failed split keeps no words";
        }
    }
    int rc = -1;
    EXPECT_EQ(split(words_line(28), &rc).size(), 28u);
}

TEST(FreeArgv, ToleratesNullVectorsAndStopsAtNull)
{
    int n = 3;
    free_argv(nullptr, &n);
    char *empty[ARGV_ROOM] = {};
    free_argv(empty, &n);
    EXPECT_EQ(n, 0);
}

TEST(IsValidHostname, LabelsDigitsAndDashes)
{
    struct tcase {
        std::string host;
        int want;
    } cases[] = {
        {"example.org", 1},
        {"a", 1},
        {"web-1.example.org.", 1},
        {"10.0.0.5", 1},
        {"-bad.example", 0},
        {"bad-.example", 0},
        {"a..b", 0},
        {".a", 0},
        {"a.b..", 0},
        {"under_score", 0},
        {"sp ace", 0},
        {std::string(63, 'a') + ".org", 1},
        {std::string(64, 'a') + ".org", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_valid_hostname(c.host.c_str(), static_cast<int>(c.host.size())), c.want)
            << c.host;

    std::string long_name;
    while (long_name.size() < 254)
        long_name += "abcdefghi.";
    long_name.resize(254);
    EXPECT_EQ(is_valid_hostname(long_name.c_str(), 254), 1);
    std::string too_long = long_name + "x";
    EXPECT_EQ(is_valid_hostname(too_long.c_str(), 255), 0);
    EXPECT_EQ(is_valid_hostname(nullptr, 3), 0);
    EXPECT_EQ(is_valid_hostname("ab\0cd", 5), 0) << "a NUL inside the length";
}

std::vector<arg_secret> classify(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    return classify_args(static_cast<int>(argv.size()), argv.data());
}

std::string joined(const std::vector<std::string> &args)
{
    std::string label;
    for (const auto &a : args)
        label += a + " ";
    return label;
}

// The parser's view of key options decides what the echo masks and what the
// saved line leaves out.
TEST(ClassifyArgs, FindsKeyOptionsInEverySpelling)
{
    using k = arg_secret;
    struct tcase {
        std::vector<std::string> args;
        std::vector<k> want;
    };
    std::vector<tcase> cases = {
        {{"dozeri", "--key-rijndael", "s1"}, {k::none, k::key_option, k::key_value}},
        {{"dozeri", "--key-rijndael=s1"}, {k::none, k::key_inline}},
        {{"dozeri", "--key-base64-rijndael", "czE="}, {k::none, k::key_option, k::key_value}},
        {{"dozeri", "--key-hmac", "h"}, {k::none, k::key_option, k::key_value}},
        {{"dozeri", "--key-base64-hmac=aA=="}, {k::none, k::key_inline}},
        // unambiguous prefixes
        {{"dozeri", "--key-r", "s1"}, {k::none, k::key_option, k::key_value}},
        {{"dozeri", "--key-h=s1"}, {k::none, k::key_inline}},
        {{"dozeri", "--key-base64-r", "s1"}, {k::none, k::key_option, k::key_value}},
        {{"dozeri", "--key-base64-h", "s1"}, {k::none, k::key_option, k::key_value}},
        // an ambiguous prefix that could be a key option is treated as one
        {{"dozeri", "--key-b", "s1"}, {k::none, k::key_option, k::key_value}},
        // a prefix of several different options takes no value from the
        // parser: a key option right behind it is still one
        {{"dozeri", "--save-p", "--key-hmac", "s1"},
         {k::none, k::none, k::key_option, k::key_value}},
        {{"dozeri", "--time-offset-", "--key-rijndael", "s1"},
         {k::none, k::none, k::key_option, k::key_value}},
        {{"dozeri", "--key-b", "--key-hmac", "s1"},
         {k::none, k::key_option, k::key_option, k::key_value}},
        // two names of one option are no ambiguity: the value is taken, and
        // the word after it is left over
        {{"dozeri", "--spoof-s", "--key-hmac", "x"}, {k::none, k::none, k::none, k::stray}},
        {{"dozeri", "--resolve-ip-h", "--key-hmac", "s1"},
         {k::none, k::none, k::key_option, k::key_value}},
        // a value that looks like an option is still the key's value
        {{"dozeri", "--key-hmac", "-n"}, {k::none, k::key_option, k::key_value}},
        // options that are no keys
        {{"dozeri", "--key-gen", "-D", "h"}, {k::none, k::none, k::none, k::none}},
        {{"dozeri", "--key-len", "32"}, {k::none, k::none, k::none}},
        // the key option's name as the value of another option is no key,
        // and the word after it is left over
        {{"dozeri", "-n", "--key-hmac", "x"}, {k::none, k::none, k::none, k::stray}},
        {{"dozeri", "-vn", "--key-hmac", "x"}, {k::none, k::none, k::none, k::stray}},
        {{"dozeri", "-nweb1", "--key-hmac", "x"}, {k::none, k::none, k::key_option, k::key_value}},
        // non-options are left over, options after them still count
        {{"dozeri", "stray", "--key-hmac", "x"}, {k::none, k::stray, k::key_option, k::key_value}},
        {{"dozeri", "-T", "a", "-n", "web1", "b"},
         {k::none, k::none, k::stray, k::none, k::none, k::stray}},
        // after "--" nothing is an option: all is left over
        {{"dozeri", "--", "--key-hmac", "x"}, {k::none, k::none, k::stray, k::stray}},
        {{"dozeri", "-T", "--", "-n", "web1"}, {k::none, k::none, k::none, k::stray, k::stray}},
        // a key option given nothing after '=': the next word is left over
        {{"dozeri", "--key-hmac=", "K3yZq9", "-T"}, {k::none, k::key_inline, k::stray, k::none}},
        // a missing value
        {{"dozeri", "--key-hmac"}, {k::none, k::key_option}},
        // a refused option with a value after '=': no option that takes
        // none, nor an ambiguous prefix of options that are no keys, has a
        // value to show
        {{"dozeri", "--test=K3yZq9"}, {k::none, k::key_inline}},
        {{"dozeri", "--tes=K3yZq9"}, {k::none, k::key_inline}},
        {{"dozeri", "--save-p=K3yZq9"}, {k::none, k::key_inline}},
        // an option's name as given is no key: the word after one that
        // takes no value is left over
        {{"dozeri", "--test", "K3yZq9"}, {k::none, k::none, k::stray}},
        // a name that matches no option: the next word is hidden unless it
        // reads as an option
        {{"dozeri", "--key-rijndal", "-n", "web1"}, {k::none, k::key_option, k::none, k::none}},
        {{"dozeri", "--key-rijndal", "--", "K3yZq9"}, {k::none, k::key_option, k::none, k::stray}},
        {{"dozeri", "--key-rijndal"}, {k::none, k::key_option}},
        // a long key option typed with one dash is a cluster the parser
        // refuses: its value is hidden the same way
        {{"dozeri", "-key-rijndael=K3yZq9"}, {k::none, k::key_inline}},
        {{"dozeri", "-key-hmac", "K3yZq9"}, {k::none, k::key_option, k::key_value}},
        {{"dozeri", "-key-hmac", "-v"}, {k::none, k::key_option, k::none}},
        {{"dozeri", "-T=K3yZq9"}, {k::none, k::key_inline}},
        // a key's name that the parser reads as another option, or as a
        // cluster of letters: what it is given is a key all the same
        {{"dozeri", "--hmac-key=K3yZq9"}, {k::none, k::key_inline}},
        {{"dozeri", "--hmac-key", "K3yZq9", "-v"}, {k::none, k::key_option, k::key_value, k::none}},
        {{"dozeri", "-KEY-RIJNDAEL=K3yZq9"}, {k::none, k::key_inline}},
        {{"dozeri", "-HMAC_KEY=K3yZq9"}, {k::none, k::key_inline}},
        {{"dozeri", "-KEY-RIJNDAEL", "K3yZq9"}, {k::none, k::key_option, k::key_value}},
        // a key's name at the end of a cluster, or given to another option:
        // what follows its '=' is the key meant
        {{"dozeri", "-vKEY=K3yZq9"}, {k::none, k::key_inline}},
        {{"dozeri", "-nkey=K3yZq9"}, {k::none, k::key_inline}},
        {{"dozeri", "-n", "--key-rijndael=K3yZq9"}, {k::none, k::none, k::key_inline}},
        {{"dozeri", "-n", "-HMAC_KEY=K3yZq9", "-T"}, {k::none, k::none, k::key_inline, k::none}},
        // without '=' the letters are a stanza and a host
        {{"dozeri", "-nkey", "-Dkey"}, {k::none, k::none, k::none}},
        // the option's own name, or another abbreviation of it, is no key
        {{"dozeri", "--hmac-key-len", "32"}, {k::none, k::none, k::none}},
        {{"dozeri", "--hmac-k", "32"}, {k::none, k::none, k::none}},
        // a cluster of known letters is no key, nor the value it takes
        {{"dozeri", "-Tvn", "web1"}, {k::none, k::none, k::none}},
        {{"dozeri", "-vDh=x"}, {k::none, k::none}},
        {{"dozeri", "--key-rijndal", "--key-hmac", "s1"},
         {k::none, k::key_option, k::key_option, k::key_value}},
        {{"dozeri", "-n", "--key-rijndal", "K3yZq9"}, {k::none, k::none, k::none, k::stray}},
    };
    // Mistyped key options, the key after '=' or as the next word.
    for (const char *name : {"--key-rijndal", "--KEY-RIJNDAEL", "--key_rijndael", "--keyrijndael",
                             "--key-rijndael-x", "--key-hmacc"}) {
        cases.push_back({{"dozeri", std::string(name) + "=K3yZq9"}, {k::none, k::key_inline}});
        cases.push_back(
            {{"dozeri", name, "K3yZq9", "-T"}, {k::none, k::key_option, k::key_value, k::none}});
    }
    for (const auto &c : cases)
        EXPECT_EQ(classify(c.args), c.want) << joined(c.args);
}

// With POSIXLY_CORRECT set the parser stops at the first word that is no
// option: everything from there on is left over, options and keys alike, and
// none of it reaches the echo or the saved line.
TEST(ClassifyArgs, WithoutReorderingEverythingAfterAStrayWordIsLeftOver)
{
    using k = arg_secret;
    struct tcase {
        std::vector<std::string> args;
        std::vector<k> want;
    } cases[] = {
        {{"dozeri", "-n", "web1", "a", "-T"}, {k::none, k::none, k::none, k::stray, k::stray}},
        {{"dozeri", "a", "--key-hmac", "x"}, {k::none, k::stray, k::stray, k::key_value}},
        {{"dozeri", "-T", "a", "--key-hmac=x"}, {k::none, k::none, k::stray, k::stray}},
        {{"dozeri", "--key-hmac", "x", "-T"}, {k::none, k::key_option, k::key_value, k::none}},
        {{"dozeri", "-T", "--", "-n"}, {k::none, k::none, k::none, k::stray}},
    };
    {
        const knock_test::scoped_env posix("POSIXLY_CORRECT", "1");
        for (const auto &c : cases)
            EXPECT_EQ(classify(c.args), c.want) << joined(c.args);
    }
    // Reordering again: the words after the stray one are options.
    const knock_test::scoped_env reordering("POSIXLY_CORRECT", nullptr);
    EXPECT_EQ(classify(cases[0].args),
              (std::vector<k>{k::none, k::none, k::none, k::stray, k::none}));
}

// A key option's value is never refused for what it spells, but only where
// the parser takes it as that value: the same word given again, where it
// reads as a cluster of letters (-K with a key file named "EY=..."), is
// refused.
TEST(MisreadKeyWord, WordGivenTwiceIsExemptOnlyWhereItIsAKey)
{
    std::string prog = "dozeri", option = "--key-hmac", word = "-KEY=K3yZq9";
    std::vector<char *> once{prog.data(), option.data(), word.data()};
    EXPECT_EQ(misread_key_word(static_cast<int>(once.size()), once.data()), 0);
    std::vector<char *> twice{prog.data(), option.data(), word.data(), word.data()};
    EXPECT_EQ(misread_key_word(static_cast<int>(twice.size()), twice.data()), 2);
    EXPECT_EQ(classify_args(static_cast<int>(twice.size()), twice.data()),
              (std::vector<arg_secret>{arg_secret::none, arg_secret::key_option,
                                       arg_secret::key_value, arg_secret::key_value}));
}

bool all_zero(const char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

TEST(FreeConfigs, WipesSecretFieldsWholeAndReleasesOwnedTexts)
{
    auto o = std::make_unique<client_options>();
    // Fill every secret field over its whole size, NUL included, so a wipe
    // that stops at the text's end or at a shorter size shows.
    std::memset(o->key, 'k', sizeof(o->key));
    std::memset(o->key_base64, 'b', sizeof(o->key_base64));
    std::memset(o->hmac_key, 'h', sizeof(o->hmac_key));
    std::memset(o->hmac_key_base64, 'c', sizeof(o->hmac_key_base64));
    std::memset(o->gpg_recipient, 'r', sizeof(o->gpg_recipient));
    std::memset(o->gpg_signer, 's', sizeof(o->gpg_signer));
    std::memset(o->gpg_home_dir, 'g', sizeof(o->gpg_home_dir));
    std::memset(o->server_command, 'x', sizeof(o->server_command));
    std::strcpy(o->spa_server_str, "kept.example");
    o->resolve_url = static_cast<char *>(std::malloc(8));
    o->wget_bin = static_cast<char *>(std::malloc(8));

    free_configs(o.get());
    EXPECT_TRUE(all_zero(o->key, sizeof(o->key)));
    EXPECT_TRUE(all_zero(o->key_base64, sizeof(o->key_base64)));
    EXPECT_TRUE(all_zero(o->hmac_key, sizeof(o->hmac_key)));
    EXPECT_TRUE(all_zero(o->hmac_key_base64, sizeof(o->hmac_key_base64)));
    EXPECT_TRUE(all_zero(o->gpg_recipient, sizeof(o->gpg_recipient)));
    EXPECT_TRUE(all_zero(o->gpg_signer, sizeof(o->gpg_signer)));
    EXPECT_TRUE(all_zero(o->gpg_home_dir, sizeof(o->gpg_home_dir)));
    EXPECT_TRUE(all_zero(o->server_command, sizeof(o->server_command)));
    EXPECT_EQ(o->resolve_url, nullptr);
    EXPECT_EQ(o->wget_bin, nullptr);
    EXPECT_STREQ(o->spa_server_str, "kept.example") << "only the secret fields";
    free_configs(o.get()); // a second clean-up of the same record is harmless
}

} // namespace
