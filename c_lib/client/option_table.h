// The knock client's options, kept once: the parser's long options and
// short letters are built from this table, and the argument echo, the argv
// overwrite, the saved line and the complaint about a refused option read
// the same rows, so an option cannot be parsed without its key being known
// as one. Each row also names the rc variables that a stanza save writes
// for it.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "client_options.h"

// What the parser returns for a long option without a letter of its own.
enum long_only_opt : int {
    DIGEST_TYPE_OPT = 256,
    ENCRYPTION_MODE_OPT = 257,
    NAT_LOCAL_OPT = 258,
    NAT_PORT_OPT = 259,
    NAT_RAND_PORT_OPT = 260,
    NO_HOME_DIR_OPT = 261,
    NO_RC_FILE_OPT = 262,
    TIME_OFFSET_MINUS_OPT = 263,
    TIME_OFFSET_PLUS_OPT = 264,
    SAVE_RC_STANZA_OPT = 265,
    FORCE_SAVE_RC_STANZA_OPT = 266,
    STANZA_LIST_OPT = 267,
    NO_SAVE_ARGS_OPT = 268,
    SHOW_LAST_ARGS_OPT = 269,
    RC_FILE_PATH_OPT = 270,
    RESOLVE_HTTP_ONLY_OPT = 271,
    RESOLVE_URL_OPT = 272,
    SERVER_RESOLVE_IPV4_OPT = 273,
    USE_HMAC_OPT = 274,
    USE_WGET_USER_AGENT_OPT = 275,
    SPA_ICMP_TYPE_OPT = 276,
    SPA_ICMP_CODE_OPT = 277,
    KEY_LEN_OPT = 278,
    HMAC_DIGEST_TYPE_OPT = 279,
    HMAC_KEY_LEN_OPT = 280,
    GET_HMAC_KEY_OPT = 281,
    KEY_RIJNDAEL_OPT = 282,
    KEY_RIJNDAEL_BASE64_OPT = 283,
    KEY_HMAC_BASE64_OPT = 284,
    KEY_HMAC_OPT = 285,
    FD_SET_STDIN_OPT = 286,
    FD_SET_ALT_OPT = 287,
    FAULT_INJECTION_TAG_OPT = 288,
    GPG_RECIP_KEY_OPT = 513,
    GPG_SIGNER_KEY_OPT = 514,
    GPG_HOME_DIR_OPT = 515,
    GPG_EXE_OPT = 516,
    GPG_AGENT_OPT = 517,
    GPG_ALLOW_NO_SIGNING_PW_OPT = 518,
};

// One option. Rows that return the same value are names of one option:
// the parser takes a prefix of only these as that option, not as an
// ambiguity.
struct option_row {
    const char *name; // the long name; nullptr for a letter that has none
    bool has_arg; // requires an argument (none takes an optional one)
    int val; // what the parser returns: the letter, or a number from 256
    bool is_key; // its argument is a key: never shown, saved or left in argv
    rc_save_mask saves; // the rc variables it marks for a stanza save
};

// Every row: the long options in the parser's order, then the letters that
// have no long name.
std::span<const option_row> option_rows();

// The parser's short-option string: each letter once, a ':' after each that
// takes an argument, in alphabetical order with a small letter before its
// capital.
std::string short_option_letters();

// getopt_long's own option record.
struct option;

// The option table as getopt_long takes it: its long options, ended by an
// all-zero row, in the table's order (a long option's index is its row of
// option_rows()). The options pass and the look ahead at what the parser
// makes of a vector both hand the parser these, so neither can read the
// vector otherwise than the other.
const option *cmd_opts();

// The short-option string handed to getopt_long with cmd_opts().
const char *getopt_opts();

// The row of a short option letter, or nullptr when no option has it.
const option_row *short_option(int letter);

// Whether letter is an option letter that takes a value: in a cluster it
// takes the rest of the word, or else the next word.
bool takes_a_value(int letter);

// The rc variables that the option the parser returned val for marks for a
// stanza save; none for a value of no option.
rc_save_mask option_saves(int val);

// Whether the parser takes the two rows for one option.
constexpr bool same_option(const option_row &a, const option_row &b)
{
    return a.val == b.val && a.has_arg == b.has_arg;
}

// What the parser makes of "--name[=value]" (name: the len characters
// before any '='): has_arg and is_key of the option it selects, which is
// row: the exact name, else the first option the name begins. A prefix of
// several different options is refused by the parser without taking the
// next word as its value; it counts as a key option when any candidate is
// one, so nothing that might be a key is ever shown or saved.
struct long_match {
    bool found = false;
    bool ambiguous = false;
    bool has_arg = false;
    bool is_key = false;
    bool key_takes_arg = false; // some key candidate takes a value
    const option_row *row = nullptr;
};
long_match match_long(const char *name, std::size_t len);
