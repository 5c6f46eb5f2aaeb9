// Pieces of the knock sequence that stand on their own: the saved-arguments
// word split, the host-name check and the options clean-up.
#pragma once

#include "client_options.h"

// At most this many words in a replayed argument line; the vector passed to
// strtoargv holds MAX_CMDLINE_ARGS + 2 entries (the words and a null entry).
constexpr int MAX_CMDLINE_ARGS = 28;
constexpr int ARGV_ROOM = 30;
// The saved line and the args-file path are built in buffers of this size.
constexpr int ARGS_LINE_BUF_SIZE = 1024;
// The context dump of verbose and test mode is built in a buffer of this
// size.
constexpr int CTX_DUMP_BUF_SIZE = 4096;

// Splits args_str at white space into newly allocated words stored from
// argv_new[*argc_new] on, null after the last one. 1 on success; 0 when there
// are more than MAX_CMDLINE_ARGS words or a copy fails (every copy made so
// far is freed, *argc_new back to its value on entry).
int strtoargv(const char *args_str, char **argv_new, int *argc_new);

// Frees *argc_new entries (stopping early at a null entry) and sets the
// count to 0. Nothing for a null vector or a null first entry.
void free_argv(char **argv_new, int *argc_new);

// Releases the owned texts of opts and wipes the secret-holding fields over
// their whole sizes.
void free_configs(client_options *opts);

// 1 when the first len characters of text form a host name (labels of
// letters, digits and '-', not starting or ending with '-', at most 63 long,
// separated by single dots, optionally ended by one dot; at most 254
// characters in all), else 0.
int is_valid_hostname(const char *text, int len);
