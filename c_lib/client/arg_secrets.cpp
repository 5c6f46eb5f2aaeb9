// Which words of an argument vector carry a key, and what the client does
// with them: the masked echo and the overwrite of the program's own argv.
#include "arg_secrets.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "option_table.h"
#include "qel_util.h"
#include "rc_vars.h"

argv_key_copies::~argv_key_copies()
{
    for (auto &w : words_)
        qel::secure_clear(w.data(), w.size());
}

void argv_key_copies::hide(int argc, char **argv, char **args)
{
    const std::vector<arg_secret> kinds = classify_args(argc, argv);
    words_.reserve(static_cast<std::size_t>(argc));
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        char *key_text = nullptr;
        switch (kinds[static_cast<std::size_t>(i)]) {
        case arg_secret::key_value:
        case arg_secret::stray: key_text = argv[i]; break;
        case arg_secret::key_inline:
            key_text = std::strchr(argv[i], '=');
            if (key_text == nullptr)
                continue;
            ++key_text;
            break;
        default: continue;
        }
        const std::size_t len = std::strlen(argv[i]);
        words_.emplace_back(argv[i], argv[i] + len + 1);
        args[i] = words_.back().data();
        std::memset(key_text, '*', std::strlen(key_text));
    }
}

namespace {

// The same character to a name compare: letter case and '_' against '-'
// do not count.
char folded(char c)
{
    if (c == '_')
        return '-';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(const char *name, std::size_t len, const char *known)
{
    if (std::strlen(known) != len)
        return false;
    for (std::size_t i = 0; i < len; ++i) {
        if (folded(name[i]) != folded(known[i]))
            return false;
    }
    return true;
}

// What may carry a key after the word i (after '=' when it has one, else
// the next word unless that reads as an option) is marked as a key.
void mark_maybe_key(std::vector<arg_secret> &kinds, int i, int argc, char **argv)
{
    const auto at = [&](int j) -> arg_secret & { return kinds[static_cast<std::size_t>(j)]; };
    if (std::strchr(argv[i], '=') != nullptr) {
        at(i) = arg_secret::key_inline;
        return;
    }
    at(i) = arg_secret::key_option;
    if (i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-')
        at(i + 1) = arg_secret::key_value;
}

// What the parser made of one word of the vector.
struct word_reading {
    bool left_over = false; // no option and no option's value
    bool value = false; // taken whole as an option's value
    bool key_value = false; // ... of a key option, or of a word that spells a key
    int places = 0; // of its pointer in the vector
    int key_option_value = 0; // of those places, the ones read as a key option's value
    bool key_option = false; // a key option whose value is the next word
    bool key_inline = false; // a key option with its value after '='
    // Another option's value inside the word (after a long option's '=', or
    // the rest of a cluster of letters) that spells a key.
    bool inline_spells_a_key = false;
    const option_row *read_as = nullptr; // the long option it was taken for

    // The parser takes the word as a key, wherever it stands: what it spells
    // does not count. A pointer given twice is one only when every place of
    // it is.
    bool only_a_key_option_value() const { return places > 0 && key_option_value == places; }
};

// Runs the parser over a copy of the pointer vector, as the options passes
// will run it over the vector itself, with the same options and the same
// environment (POSIXLY_CORRECT keeps it from reordering): what it takes as
// a value and what it leaves over is then known rather than guessed. A word
// is found by its pointer, never by its text, which may occur twice; a
// pointer given twice gets what either place was read as. The parser is
// left reset for whoever parses next.
std::vector<word_reading> read_like_the_parser(int argc, char **argv)
{
    std::vector<word_reading> words(static_cast<std::size_t>(argc));
    if (argc < 2)
        return words;
    const auto each_place = [&](const char *word, auto &&mark) {
        for (int j = 1; j < argc; ++j)
            if (argv[j] == word)
                mark(words[static_cast<std::size_t>(j)]);
    };
    for (int j = 1; j < argc; ++j)
        each_place(argv[j], [](word_reading &w) { ++w.places; });
    std::vector<char *> copy(argv, argv + argc);
    copy.push_back(nullptr);
    optind = 0;
    opterr = 0;
    for (;;) {
        int long_index = -1;
        optarg = nullptr;
        const int c = getopt_long(argc, copy.data(), getopt_opts(), cmd_opts(), &long_index);
        if (c == -1)
            break;
        if (optind < 2)
            continue;
        // A long option's index is only told for one the parser accepted.
        const option_row *row = c != '?' && c != ':' && long_index >= 0
                                    ? &option_rows()[static_cast<std::size_t>(long_index)]
                                    : nullptr;
        const bool key = row != nullptr && row->is_key;
        char *const word = copy[static_cast<std::size_t>(optind - 1)];
        if (optarg != word) {
            // No value, or the rest of the word the option was given in. A
            // long option is always its whole word; a letter may be inside a
            // cluster the parser has not left yet.
            if (row != nullptr)
                each_place(word, [&](word_reading &w) {
                    w.read_as = row;
                    w.key_inline = w.key_inline || (key && optarg != nullptr);
                });
            // A value inside the word stands where a word of its own would:
            // one that spells a key is a key given to another option.
            const bool inside = c != '?' && c != ':' && optarg != nullptr && optarg > word &&
                                optarg <= word + std::strlen(word);
            if (inside && !key && spells_a_key(optarg))
                each_place(word, [](word_reading &w) { w.inline_spells_a_key = true; });
            continue;
        }
        // The value is a word of its own, right after the option's word.
        const char *option_word = optind >= 3 ? copy[static_cast<std::size_t>(optind - 2)] : "";
        const bool of_key = key || spells_a_key(option_word);
        each_place(option_word, [&](word_reading &w) {
            if (row != nullptr)
                w.read_as = row;
            w.key_option = w.key_option || key;
        });
        each_place(word, [&](word_reading &w) {
            w.value = true;
            w.key_value = w.key_value || of_key;
            w.key_option_value += key ? 1 : 0;
        });
    }
    for (int j = optind > 0 ? optind : argc; j < argc; ++j)
        each_place(copy[static_cast<std::size_t>(j)], [](word_reading &w) { w.left_over = true; });
    optind = 0;
    return words;
}

// The kinds in the order of what they hide: a word gets the one that hides
// the most of what the walk over the vector and the parser's reading gave.
int hidden_rank(arg_secret k)
{
    switch (k) {
    case arg_secret::none: return 0;
    case arg_secret::key_option: return 1;
    case arg_secret::key_inline: return 2;
    case arg_secret::stray: return 3;
    case arg_secret::key_value: return 4;
    }
    return 0;
}

arg_secret as_read(const word_reading &w, const char *word)
{
    if (w.key_value)
        return arg_secret::key_value;
    if (w.left_over)
        return arg_secret::stray;
    if (w.key_inline)
        return arg_secret::key_inline;
    if (w.key_option)
        return arg_secret::key_option;
    // A key's spelling that the parser reads otherwise, as a value or as a
    // cluster of letters, or that it finds as a value inside the word: what
    // follows the word's first '=' holds the key meant.
    if (w.inline_spells_a_key || (spells_a_key(word) && std::strchr(word, '=') != nullptr))
        return arg_secret::key_inline;
    return arg_secret::none;
}

} // namespace

bool spells_a_key(const char *word)
{
    if (word == nullptr || word[0] != '-')
        return false;
    if (word[1] == '-')
        return names_a_key(word + 2, std::strcspn(word + 2, "="));
    const char *eq = std::strchr(word + 1, '=');
    if (eq == nullptr)
        return false;
    // The parser reads a cluster letter by letter until one that takes a
    // value, and reports each character no option has ('-', '=', '_', '.')
    // on its own: up to that letter a key's name is option letters, and a
    // complaint would name its characters one by one ("-T-key=..."). Letters
    // alone before the name are what a key option typed with one dash
    // becomes in a cluster, a letter that takes a value among them or not
    // ("-vKEY=", "-nKEY="). Anything else after a letter that takes a value
    // is that value ("-B/x/pkt_key=", "-nweb_key=", "-Tu.key="); the name's
    // own first letter may take one ("-T-KEY=" is -K to the parser).
    bool letters_only = true;
    bool no_value_yet = true;
    for (const char *from = word + 1; from < eq; ++from) {
        if ((letters_only || no_value_yet) &&
            names_a_key(from, static_cast<std::size_t>(eq - from)))
            return true;
        const char c = *from;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            letters_only = false;
        if (takes_a_value(static_cast<unsigned char>(c)))
            no_value_yet = false;
        if (!letters_only && !no_value_yet)
            return false;
    }
    return false;
}

bool names_a_key(const char *name, std::size_t len)
{
    for (const option_row &o : option_rows()) {
        if (o.is_key && o.name != nullptr && same_name(name, len, o.name))
            return true;
    }
    for (const rc_var &v : qel_var_array) {
        if (v.is_key && same_name(name, len, v.name))
            return true;
    }
    return false;
}

namespace {

// The walk over the vector that imitates the parser: it knows more spellings
// of a key than the parser takes as one.
std::vector<arg_secret> walk_args(int argc, char **argv)
{
    std::vector<arg_secret> kinds(argc > 0 ? static_cast<std::size_t>(argc) : 0, arg_secret::none);
    auto kind = [&](int i) -> arg_secret & { return kinds[static_cast<std::size_t>(i)]; };
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (a == nullptr)
            break;
        if (std::strcmp(a, "--") == 0)
            break; // the rest are no options
        if (a[0] != '-' || a[1] == '\0')
            continue; // the parser moves non-options aside and goes on
        if (a[1] == '-') {
            const char *name = a + 2;
            const char *eq = std::strchr(name, '=');
            const std::size_t len = eq ? static_cast<std::size_t>(eq - name) : std::strlen(name);
            long_match m = match_long(name, len);
            if (!m.found) {
                // A mistyped name can be a key option's: what it was given
                // may be the key, after '=' or as the next word. A next word
                // that starts with '-' reads as an option and stays.
                mark_maybe_key(kinds, i, argc, argv);
                continue;
            }
            // A key's name that the parser takes as the start of another
            // option's: the value meant is a key all the same.
            if (!m.is_key && !m.ambiguous && names_a_key(name, len)) {
                kind(i) = eq ? arg_secret::key_inline : arg_secret::key_option;
                if (m.has_arg && eq == nullptr && i + 1 < argc)
                    kind(++i) = arg_secret::key_value;
                continue;
            }
            if (m.is_key)
                kind(i) = eq ? arg_secret::key_inline : arg_secret::key_option;
            // An option refused with a value after '=' (ambiguous, or one
            // that takes none): that value may be a key too.
            if (eq != nullptr && (m.ambiguous || !m.has_arg)) {
                kind(i) = arg_secret::key_inline;
                continue;
            }
            if (m.ambiguous) {
                // The parser takes no value here: the next word is looked at
                // on its own, and hidden as well when a key was meant.
                if (m.key_takes_arg && i + 1 < argc)
                    kind(i + 1) = arg_secret::key_value;
                continue;
            }
            if (m.has_arg && eq == nullptr && i + 1 < argc) {
                ++i;
                if (m.is_key)
                    kind(i) = arg_secret::key_value;
            }
            continue;
        }
        // A long key option or key variable typed with one dash: whatever
        // letters the parser makes of it, its key follows.
        if (names_a_key(a + 1, std::strcspn(a + 1, "="))) {
            mark_maybe_key(kinds, i, argc, argv);
            continue;
        }
        // A cluster of short options: the first one that takes an argument
        // takes the rest of the word, or else the next word. A letter that no
        // option has before that refuses the call: the word may be a long
        // key option typed with one dash, its key after '=' or in the next
        // word, as for a long name that matches no option.
        bool refused = false;
        bool value_next = false;
        for (const char *p = a + 1; *p != '\0'; ++p) {
            const option_row *letter = short_option(static_cast<unsigned char>(*p));
            if (letter == nullptr) {
                refused = true;
                break;
            }
            if (letter->has_arg) {
                value_next = p[1] == '\0';
                break;
            }
        }
        if (refused) {
            mark_maybe_key(kinds, i, argc, argv);
        } else if (value_next && i + 1 < argc) {
            ++i;
        }
    }
    return kinds;
}

} // namespace

std::vector<arg_secret> classify_args(int argc, char **argv)
{
    std::vector<arg_secret> kinds = walk_args(argc, argv);
    // The parser is given the words up to the first null entry only.
    int words = 0;
    while (words < argc && argv[words] != nullptr)
        ++words;
    const std::vector<word_reading> read = read_like_the_parser(words, argv);
    for (int i = 1; i < words; ++i) {
        arg_secret &k = kinds[static_cast<std::size_t>(i)];
        const arg_secret by_parser = as_read(read[static_cast<std::size_t>(i)], argv[i]);
        if (hidden_rank(by_parser) > hidden_rank(k))
            k = by_parser;
    }
    return kinds;
}

int misread_key_word(int argc, char **argv)
{
    int words = 0;
    while (words < argc && argv[words] != nullptr)
        ++words;
    const std::vector<word_reading> read = read_like_the_parser(words, argv);
    for (int i = 1; i < words; ++i) {
        const char *word = argv[i];
        const word_reading &w = read[static_cast<std::size_t>(i)];
        if (w.only_a_key_option_value())
            continue;
        if (w.inline_spells_a_key)
            return i;
        if (!spells_a_key(word))
            continue;
        // One dash is a cluster of letters to the parser, or another
        // option's value.
        if (word[1] != '-')
            return i;
        const std::size_t len = std::strcspn(word + 2, "=");
        const option_row *r = w.read_as;
        if (r == nullptr || !r->is_key || w.value || w.left_over || std::strlen(r->name) != len ||
            std::strncmp(r->name, word + 2, len) != 0)
            return i;
    }
    return 0;
}

std::string masked_word(const char *word)
{
    const char *eq = std::strchr(word, '=');
    if (eq == nullptr)
        return word;
    return std::string(word, static_cast<std::size_t>(eq - word) + 1) + KEY_MASK;
}

void print_argv(int argc, char **argv)
{
    const std::vector<arg_secret> kinds = classify_args(argc, argv);
    std::printf("Program name: %s\n", argc > 0 && argv[0] ? argv[0] : "");
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i] ? argv[i] : "";
        switch (kinds[static_cast<std::size_t>(i)]) {
        case arg_secret::key_value:
        case arg_secret::stray: std::printf("Argument %d: %s\n", i, KEY_MASK); break;
        case arg_secret::key_inline: {
            const char *eq = std::strchr(a, '=');
            const int shown =
                eq != nullptr ? static_cast<int>(eq - a) : static_cast<int>(std::strlen(a));
            std::printf("Argument %d: %.*s=%s\n", i, shown, a, KEY_MASK);
            break;
        }
        default: std::printf("Argument %d: %s\n", i, a); break;
        }
    }
}
