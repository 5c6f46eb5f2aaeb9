// Inside the platform layer only: the small pieces that each system gives
// its own way, in the file of their concern under posix/ and win/, so that
// the logic built on them lives once, in platform_common.cpp; and the few
// helpers of platform_common.cpp that those files use.
#pragma once

#include "platform.h"

namespace plat::detail {

// ---- console (console.cpp) ----------------------------------------------

// Whether disable_console was called.
bool console_is_disabled();

// One key of a hidden line: backspace takes the last character back, Ctrl-U
// the whole line; anything else is kept while it fits (n < size always).
void edit_line(char c, char *buf, std::size_t &n, std::size_t size);

// read_console_noecho after its common checks: buf holds at least one byte,
// already NUL-terminated, and the console is not disabled.
int read_console_line(const char *prompt, char *buf, std::size_t size);

// ---- child process (child_process.cpp) ----------------------------------

// run_capture after its common start: argv is not empty, out is empty and
// *exit_status (when given) is -1.
bool run_child(const std::vector<std::string> &argv, std::string &out, std::size_t max_out,
               int timeout_ms, int *exit_status);
// Appends to out what of the got bytes of chunk fits below max_out.
void keep_output(std::string &out, const char *chunk, std::size_t got, std::size_t max_out);

// ---- files (files.cpp) --------------------------------------------------

// The checked openers' pieces: each system opens a file and looks at the
// open descriptor its own way; what is done around that is written once.
// Opens path to read it, without ever waiting on what is there. -1: errno
// tells why.
int open_to_read(const char *path);
// The verdict on a descriptor open to read; *readable_by_others (when not
// null) tells whether its group or other users can read it.
file_trust check_trusted_fd(int fd, bool *readable_by_others);
// Opens or creates path (owner-only) to append to it, never through a
// symbolic link and without ever waiting on what is there. -1: errno tells
// why.
int open_to_append(const char *path);
// Why the file open on fd may not be written as one the client keeps for
// the user, as an errno value (0: it may); *size is its length then.
int check_private_fd(int fd, long long *size);
// Creates path as a new file, owner read and write; -1 (errno EEXIST) when
// anything is there already.
int create_exclusive(const char *path);
// Leaves the file open on fd, at path, to its owner alone. false: errno
// tells why.
bool make_owner_only(int fd, const char *path);
// A stream on fd, whose reads and writes wait from then on; nullptr (errno
// set, fd still open) when there is none.
std::FILE *stream_of(int fd, const char *mode);
// Closes fd.
void close_fd(int fd);

// Sends what the stream's descriptor holds to the disk itself, past the
// system's cache (fsync; _commit on Windows); the stream is flushed already.
bool sync_to_disk(std::FILE *f);
// Cuts the file under the stream back to size bytes.
bool cut_to(std::FILE *f, long long size);
// Moves the file from to the path to: over whatever is there (replace), or
// only where nothing is yet (else errno EEXIST). false: errno tells why.
bool move_into_place(const char *from, const char *to, bool replace);

// ---- sockets (sockets.cpp) ----------------------------------------------

// Waits until s is readable (want_write false) or writable; 1 ready, 0
// time-out, -1 error.
int wait_socket(socket_t s, bool want_write, int timeout_ms);
bool set_blocking(socket_t s, bool blocking);
// Whether err, from a connect on a non-blocking socket, means "still going".
bool connect_pending(int err);
// One send or receive call on a socket, retried when a signal interrupts it.
long send_once(socket_t s, const char *buf, std::size_t len);
long recv_once(socket_t s, char *buf, std::size_t len);

} // namespace plat::detail
