// Pieces of the rc reader that the stanza saving shares. Internal to the
// knock client library.
#pragma once

#include <cstddef>
#include <cstdio>

#include "client_options.h"

enum rc_apply_result { RC_APPLY_OK, RC_APPLY_BAD, RC_APPLY_FATAL };

// Applies one variable's value rule to opts. RC_APPLY_BAD: the value breaks
// the rule (any message of the rule itself is logged); RC_APPLY_FATAL: an
// allocation failed (logged).
rc_apply_result apply_rc_var(client_options *opts, unsigned pos,
                             const char *val);

// Position of a variable name (exact match), or -1.
int rc_var_pos_of(const char *name);
// KEY, KEY_BASE64, HMAC_KEY, HMAC_KEY_BASE64 and the two GPG passwords.
bool rc_var_is_key(unsigned pos);

// Lines that every reader drops: first character NUL, newline, CR, '#', ';'.
bool rc_line_is_skipped(const char *line);
// Reads the next line (newline kept) into buf of size bytes. A line whose
// text does not fit is read to its end all the same, so its tail never
// passes for a line of its own: *too_long is set and buf holds its first
// size - 1 characters. false at the end of the file.
bool rc_read_line(std::FILE *f, char *buf, std::size_t size, bool *too_long);
// A header: blanks, '[', the name, ']' (rest ignored). Copies the name.
bool rc_header_name(const char *line, char *name, std::size_t name_size);

// The malformed-line message: file, line number and variable name only, the
// name cut before its first character that no variable name holds, and "?"
// for a word that is no name at all (it may be a piece of a key).
void log_rc_malformed(const char *path, int line_no, const char *name);
// The parameter-error message of a variable line, its name shown as in the
// malformed-line message; val nullptr leaves the value out.
void log_rc_param_error(const char *path, int line_no, const char *name,
                        const char *val);
// The message of a line longer than a line may be: none of its text is
// shown, as it may hold a key.
void log_rc_too_long(const char *path, int line_no);

// Creates path exclusively (fails when it exists) with owner-only access and
// leaves it empty. errno tells why it failed.
bool create_private_exclusive(const char *path);
