// The key options in an argument vector: which words carry a key, the
// start-of-call echo that masks them, and the argv copies that let the
// console program overwrite them in its own command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The start-of-call printout ("Program name", "Argument n") with the values
// of key options masked.
void print_argv(int argc, char **argv);

// How each argument relates to the key options, the way the long-option
// parser reads the vector (the option table says which options carry a
// key): the parser itself is run over a copy of the vector first, so its
// reordering, or the lack of it under POSIXLY_CORRECT, is what counts. A
// long option that matches none may be a mistyped key option: what follows
// its '=' counts as a key, and so does the next word unless it starts with
// '-'. What follows '=' after any other long option that the parser refuses
// counts as a key as well, and so does what an option is given when it was
// typed as the name of a key (names_a_key). A key option's value is a key
// whole, whatever it spells. Any other word that spells a key
// (spells_a_key), or whose value inside it (after a long option's '=', or
// the rest of a cluster after the letter that takes a value:
// "--spoof-user=-KEY=...", "-U-KEY=...") spells one, counts as a key after
// its first '='. A word that the parser leaves over is never read
// by the client, and may be a key typed where none was taken ("--key-hmac=
// KEY"): it is neither shown nor saved.
enum class arg_secret {
    none, // an ordinary argument
    key_option, // a key option (or an unknown one) whose value is the next argument
    key_inline, // the same with its value after '='
    key_value, // the value of a key option
    stray, // left over by the parser
};
std::vector<arg_secret> classify_args(int argc, char **argv);

// The text shown for an argument in the echo.
constexpr const char *KEY_MASK = "********";

// Whether the len characters of name, letter case and '_' against '-' aside,
// are the name of a key option or of a key variable of the rc file (say
// "hmac-key" or "KEY_BASE64"): what such a word is given is taken as a key,
// whatever option the parser makes of it ("--hmac-key" abbreviates
// --hmac-key-len, "-KEY-RIJNDAEL=..." is -K with a value).
bool names_a_key(const char *name, std::size_t len);

// Whether the word spells a key option or a key variable of the rc file
// (names_a_key): "--NAME" or "--NAME=...", or one dash and a NAME that ends
// at the first '=', where between the dash and NAME's first character stand
// nothing but ASCII letters ("-KEY=...", "-vKEY=...", "-nwebkey=...") or no
// letter that takes a value ("-T-key=...", "-vT_KEY=...", "-r.key=...": the
// parser reads each of those characters as an option letter). Any other
// character after a letter that takes a value makes the word that value
// ("-B/x/pkt_hmac-key=...", "-nweb_key=...", "-Tu.key=..."), and "-nkey"
// has no '=' and is a stanza name.
bool spells_a_key(const char *word);

// The first word (from 1 on) that spells a key but that the parser would
// read as something other than the key option it spells, or 0 when there is
// none. Only "--NAME" and "--NAME=..." of a key option's own name, read by
// the parser as that option, are what they spell; a letter cluster, another
// option's value ("-n --key-hmac=..."), a word left over ("-- --key-hmac=..."),
// an abbreviation of another option ("--hmac-key" of --hmac-key-len) or
// another letter case is not, and would put the key into a message, a file
// or a file name. A value inside a word stands where a word of its own
// would: the word is refused as well when what follows a long option's '='
// or the letter of a cluster that takes a value spells a key
// ("--named-config=--key-hmac=...", "-U-KEY=..."). What the parser takes as
// a key option's value is a key whatever it spells ("--key-rijndael
// -KEY=...", "--key-r=-KEY=..."), and is never refused.
int misread_key_word(int argc, char **argv);

// The word as a message names it: whatever follows its first '=' masked.
std::string masked_word(const char *word);

// Copies of the key words for the option parser, made so that the words
// themselves can be overwritten in the program's own argument memory (what
// other processes see as its command line); the copies are wiped once the
// options have been read.
class argv_key_copies {
public:
    argv_key_copies() = default;
    argv_key_copies(const argv_key_copies &) = delete;
    argv_key_copies &operator=(const argv_key_copies &) = delete;
    ~argv_key_copies();

    // Points args[i] at a copy of every key word of argv and fills that
    // word's key text in argv with '*', keeping its length.
    void hide(int argc, char **argv, char **args);

private:
    std::vector<std::vector<char>> words_;
};
