// Reading the knock client's options: command line, rc file, usage text,
// stanza saving and key generation.
//
// Nothing in here ends the process. Every place that would end the client
// (a fatal configuration error, -h, --stanza-list, key generation) logs its
// message and unwinds with a status; the caller turns that status into the
// return value of its call.
#pragma once

#include <cstddef>
#include <cstdio>

#include "client_options.h"
#include "rc_vars.h"

// ---- config_init ----------------------------------------------------------

// What config_init tells its caller. The two stop values are the call's
// final status, ready to be returned as is.
enum config_status : int {
    CONFIG_STOP_SUCCESS = 0, // early end that succeeded: -h, --stanza-list,
    // key generation; return 0 without a knock
    CONFIG_STOP_FAILURE = 1, // fatal configuration error (already logged);
    // return 1 without a knock
    CONFIG_CONTINUE = 2, // options complete: go on with the knock
};

// Fills opts from argv[0..argc-1] (element 0 is the program name) and the rc
// file. opts must be a zeroed record or one that an earlier config_init
// filled: the owned texts of an earlier fill are released and the secret
// fields wiped before the record is cleared again (so the -l replay can call
// it twice on one record). The long-option parser's state is reset on entry,
// so any number of calls in one process are independent.
// On every return value the caller still runs its clean-up (free_configs):
// opts may hold owned texts and keys whatever the outcome.
config_status config_init(client_options *opts, int argc, char **argv);

// The help text (banner, then usage), both at log level 2.
void usage();

// ---- rc file ----------------------------------------------------------------

struct rc_param {
    char name[MAX_LINE_LEN];
    char val[MAX_LINE_LEN];
};

// Splits one rc line into name and value; 1 on success, 0 for a malformed
// line (logged without the value: it may be a key).
int is_rc_param(const char *line, rc_param *param);

// Reads every occurrence of the stanza into opts (creating the file from its
// template when it is missing). Returns 0, or 1 after a fatal error.
int process_rc_section(const char *stanza, client_options *opts);

// Writes the rc path (MAX_PATH_LEN bytes, cleared first). 0, or 1 after a
// fatal error that has been logged. The file itself is checked by whoever
// opens it, on the descriptor it reads.
int set_rc_file(char *path, const client_options *opts);

// The --stanza-list action. 0 when listed, 1 after a fatal error.
int list_rc_stanzas(client_options *opts);

// 1 with seconds set on success, 0 on failure.
int parse_time_offset(const char *offset_str, int *offset);

// The rc template written when the file is missing (exact bytes).
extern const char rc_template_text[];

void chop_char(char *str, int chop);
void chop_newline(char *str);
void chop_spaces(char *str);
void chop_whitespace(char *str);

// ---- stanza saving ----------------------------------------------------------

// Rewrites the rc file with the stanza use_rc_stanza holding the variables in
// *mask (protected variables the user declines to overwrite are taken out of
// *mask); every other line stays as it is. With key_gen set, a declined key
// variable ends the save with the file unchanged. Failures are logged;
// returns 1 when the new file is in place, 0 when the save failed.
int update_rc(client_options *opts, rc_save_mask *mask);

// Writes the line "%-24s    %s\n" of the variable at position var_pos.
void add_single_var_to_rc(std::FILE *rc, unsigned var_pos, const client_options *opts);
