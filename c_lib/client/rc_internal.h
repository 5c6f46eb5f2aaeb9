// Pieces of the rc reader that the stanza saving shares. Internal to the
// knock client library.
#pragma once

#include <cstddef>
#include <cstdio>

#include "client_options.h"
#include "rc_vars.h"

class trusted_input;

// Lines that every reader drops: first character NUL, newline, CR, '#', ';'.
bool rc_line_is_skipped(const char *line);
// One line of the rc file, whole whatever its length (the file itself is
// bounded), its own ending kept. A line can hold a key: the buffer is wiped
// before a larger one replaces it and when the line goes.
struct rc_line {
    char *text = nullptr;  // len bytes and a NUL; a NUL of the line's own may
                           // come earlier, so only len says where it ends
    std::size_t len = 0;   // bytes, the ending included
    bool too_long = false; // its characters before the ending are more than
                           // MAX_LINE_LEN - 1: a variable line may not be
    bool failed = false;   // the read or the memory failed: no line
    std::size_t cap = 0;

    rc_line() = default;
    rc_line(const rc_line &) = delete;
    rc_line &operator=(const rc_line &) = delete;
    ~rc_line();
};
// Reads the next line into line. false at the end of the file (a DOS
// end-of-file mark after the last line is none), when the file turns out
// larger than any reader takes (input.too_large(), logged), and when the read
// or the memory fails (line->failed is set then).
bool rc_read_line(trusted_input &input, rc_line *line);
// A header: blanks, '[', the name, ']' (rest ignored). Copies the name.
bool rc_header_name(const char *line, char *name, std::size_t name_size);

// The malformed-line message: file, line number and variable name only, the
// name cut before its first character that no variable name holds, and "?"
// for a word that is neither a name in any letter case nor a longer name
// mistyped by two letters at most (it may be a key or a piece of one).
void log_rc_malformed(const char *path, int line_no, const char *name);
// The parameter-error message of a variable line, its name shown as in the
// malformed-line message; val nullptr leaves the value out.
void log_rc_param_error(const char *path, int line_no, const char *name,
                        const char *val);
// The message of a line longer than a line may be: none of its text is
// shown, as it may hold a key.
void log_rc_too_long(const char *path, int line_no);
