// The saved-arguments file: where it lives, the line a knock saves there,
// and the replay of that line as a word vector.
#pragma once

#include <array>
#include <string>

#include "client_options.h"

// At most this many words in a replayed argument line; the vector passed to
// strtoargv holds MAX_CMDLINE_ARGS + 2 entries (the words and a null entry).
constexpr int MAX_CMDLINE_ARGS = 28;
constexpr int ARGV_ROOM = 30;
// The saved line and the args-file path are built in buffers of this size.
constexpr int ARGS_LINE_BUF_SIZE = 1024;

// The args file's path, or an empty text after logging why.
std::string args_save_path(const client_options *opts);

// Saves the argument line without key options or their values. false after
// logging why; a line that does not fit its 1023 characters (blanks and
// newline included) is not saved, and the file keeps its previous line.
bool save_args(const std::string &path, int argc, char **argv);

// The saved line as a message shows it: each word of it that the echo would
// mask, were the line a command line, masked the same way; the blanks kept.
// A line saved by hand, or by an earlier version that kept a word left over
// or a key spelled as another option's value, shows no key either.
std::string shown_args_line(const char *line);

// Reads the first line of the args file (at most 1023 characters, newline
// kept). 1 with a line, 0 when the file holds none, -1 after logging.
int read_args_line(const std::string &path, std::array<char, ARGS_LINE_BUF_SIZE> &line);

// Splits args_str at white space into newly allocated words stored from
// argv_new[*argc_new] on, null after the last one. 1 on success; 0 when there
// are more than MAX_CMDLINE_ARGS words or a copy fails (every copy made so
// far is freed, *argc_new back to its value on entry).
int strtoargv(const char *args_str, char **argv_new, int *argc_new);

// Frees *argc_new entries (stopping early at a null entry) and sets the
// count to 0. Nothing for a null vector or a null first entry.
void free_argv(char **argv_new, int *argc_new);

// Owns the replayed words until the second options pass is done.
struct replay_words {
    std::array<char *, ARGV_ROOM> argv{};
    int argc = 0;
    replay_words() = default;
    replay_words(const replay_words &) = delete;
    replay_words &operator=(const replay_words &) = delete;
    ~replay_words() { free_argv(argv.data(), &argc); }
};
