// Pieces of the rc reader that the stanza saving shares. Internal to the
// knock client library.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "client_options.h"
#include "rc_vars.h"
#include "trusted_file.h"

// One line of the rc file, whole whatever its length (the file itself is
// bounded), its own ending kept. A line can hold a key: the buffer is wiped
// before a larger one replaces it and when the line goes.
struct rc_line {
    char *text = nullptr; // len bytes and a NUL; a NUL of the line's own may
        // come earlier, so only len says where it ends
    std::size_t len = 0; // bytes, the ending included
    bool too_long = false; // its characters before the ending are more than
        // MAX_LINE_LEN - 1: a variable line may not be
    bool failed = false; // the read or the memory failed: no line
    std::size_t cap = 0;

    rc_line() = default;
    rc_line(const rc_line &) = delete;
    rc_line &operator=(const rc_line &) = delete;
    ~rc_line();
};

// What a line of the rc file is to every reader of it. Its first character
// alone makes a skipped line (NUL, newline, CR, '#' or ';': a blank first
// makes none); a header is blanks, '[', the stanza's name and the first ']'
// after it (the rest of the line ignored); any other line is a variable
// line.
enum class rc_line_kind { skipped, header, variable };

// Who goes through the rc file: what a missing file is to it, and the words
// of its messages.
enum class rc_reader { stanza_read, stanza_list, stanza_save };

// The rc file as each of its readers goes through it: opened once and
// checked on the descriptor it reads, then line by line, each line with its
// number and its kind, so that a line is a header or a variable line alike
// for all of them.
class rc_walk {
public:
    enum open_result {
        opened,
        missing, // the stanza reader's file is not there (it creates it):
        // nothing logged
        failed, // not opened: logged
        refused, // not the user's own, no regular file or too large: logged
    };

    explicit rc_walk(rc_reader reader) : reader_(reader) {}
    rc_walk(const rc_walk &) = delete;
    rc_walk &operator=(const rc_walk &) = delete;

    // Opens path, which the messages name.
    open_result open(const char *path);
    // Opens the file a save rewrites, at the place its walk held (the file a
    // link ends at); the messages name shown (the link).
    open_result open(const plat::write_place &place, const char *shown);
    // The next line. false at the end of the file and when the walk stops
    // short of it (read_to_end() tells). A long line is still one line: a
    // long comment, or a header with long text after its ']', counts as what
    // it is.
    bool next();
    // Back to the file's first line, for a second reading.
    void rewind();
    int close() noexcept { return input_.close(); }

    const rc_line &line() const { return line_; }
    // From 1 at the file's first line, skipped lines counted.
    int line_no() const { return line_no_; }
    rc_line_kind kind() const { return kind_; }
    // The name of the last header read (this line's, for a header): the
    // stanza the line is in. Cut to MAX_LINE_LEN - 1 characters.
    const char *stanza() const { return stanza_; }
    // This line is a header of the stanza named so, the names compared
    // without regard to letter case.
    bool is_header_of(const char *name) const;
    // The path that the messages name.
    const char *path() const { return shown_.c_str(); }

    // After the last line: whether the walk went to the file's end. A file
    // larger than any reader takes was logged as it was read; a read or an
    // allocation that failed is logged here.
    bool read_to_end() const;
    bool too_large() const { return input_.too_large(); }
    // The file ended in a DOS end-of-file mark (no part of any line).
    bool eof_mark() const { return input_.eof_mark(); }
    // The stamp of the file opened, for a writer that must know whether
    // someone else changed it meanwhile.
    bool stamp(plat::file_stamp &out) const { return input_.stamp(out); }

private:
    void rewind_state();
    // The result of an open of the input, logged where it failed.
    open_result opened_as(trusted_input::result opening);

    rc_reader reader_;
    std::string shown_;
    trusted_input input_;
    rc_line line_;
    rc_line_kind kind_ = rc_line_kind::skipped;
    char stanza_[MAX_LINE_LEN] = {};
    int line_no_ = 0;
    int read_errno_ = 0;
};

// The malformed-line message: file, line number and variable name only, the
// name cut before its first character that no variable name holds, and "?"
// for a word that is neither a name in any letter case nor a longer name
// mistyped by two letters at most (it may be a key or a piece of one).
void log_rc_malformed(const char *path, int line_no, const char *name);
// The parameter-error message of a variable line, its name shown as in the
// malformed-line message; val nullptr leaves the value out.
void log_rc_param_error(const char *path, int line_no, const char *name, const char *val);
// The message of a line longer than a line may be: none of its text is
// shown, as it may hold a key.
void log_rc_too_long(const char *path, int line_no);
