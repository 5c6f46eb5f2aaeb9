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
// symbolic link and without ever waiting on what is there; *created tells
// whether this open made the file. -1: errno tells why.
int open_to_append(const char *path, bool *created);
// Why the file open on fd may not be written as one the client keeps for
// the user, as an errno value (0: it may); *size is its length then.
int check_private_fd(int fd, long long *size);
// Creates path as a new file, owner-only (read and write) from the start,
// that another thread may remove while it is open; -1 (errno EEXIST) when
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

// ---- stops (signals.cpp) -----------------------------------------------

// Who in the layer needs the stopping signals caught: the console prompt
// (the terminal's modes) and the files in flight (what a stop must undo).
enum stop_user : unsigned { prompt_user, files_user };
// Counted: from a first user on, the ending signals are caught (a console's
// close on Windows); once the last one leaves, what is still the layer's
// own is given back. Never from a handler, and never inside a step below:
// on Windows the console may hold its list of handlers while a handler of
// ours waits for that step.
void use_stops(stop_user who);
void leave_stops(stop_user who);

// Keeps the stops away from a step that must not be cut in two, for its
// scope: a create and its entry in the list of files in flight, the last
// look before a rename and the rename. On POSIX the calling thread's ending
// signals are blocked (the faults excepted), and a stop handled on another
// thread waits a while for the step to end; on Windows the console's
// handler waits. Nests.
class stops_held {
public:
    stops_held();
    ~stops_held();
    // A stop that ends the process has begun: the step makes nothing new.
    bool process_ending() const;
    stops_held(const stops_held &) = delete;
    stops_held &operator=(const stops_held &) = delete;
};

// A step that a stop on another thread waits for, while one on this thread
// still comes at once: an append's flush, which must not land after a stop
// cut the file back, yet may take long enough that a user wants it ended.
class stops_wait {
public:
    stops_wait();
    ~stops_wait();
    bool process_ending() const;
    stops_wait(const stops_wait &) = delete;
    stops_wait &operator=(const stops_wait &) = delete;
};

// This process's id, async-signal-safe: a child between fork and exec
// undoes nothing of its parent's.
long process_id();

// Registers with at_quick_exit, which runs no signal handler, the undo of a
// stop that ends the process (POSIX); once, before a writer can make a file.
// Whether it is in place (Windows: nothing to register, true).
bool undo_at_quick_exit_registered();

// What a signal does to the prompt's terminal (console.cpp, POSIX), from
// the handler: async-signal-safe. An ending signal puts the modes back and
// ends the prompt; a stop puts them back while stopped; going on hides the
// input again.
void prompt_signal_ending();
void prompt_signal_stopping();
void prompt_signal_going_on();

// ---- files in flight (in_flight.cpp) ------------------------------------

// Enters a temporary file that was just created exclusively at path (its
// device and inode in stamp), or an append to the file at path open on fd,
// of old_size bytes before it (created: the open made it), into the list
// that a stop undoes. The slot's number, or -1 (errno) when the list is
// full or the path too long.
int track_temp(const char *path, const file_stamp &stamp);
int track_append(const char *path, const file_stamp &stamp, int fd, long long old_size,
                 bool created);
// Whether a stop undid the slot's file: the write must fail then. A stop
// that is undoing it on another thread right now is waited for.
bool undone(int slot);
// Takes the slot out of the list (nothing done to its file), once a stop
// that is undoing it has done so; whether a stop undid it.
bool untrack(int slot);
// Undoes every file in the list: removes each temporary file that is still
// the one created, cuts each append back to its old length (removes a file
// the append made). Async-signal-safe: a stop's handler runs it.
void undo_in_flight();

// The pieces of that undo that each system gives its own way (files.cpp),
// async-signal-safe: removes path only while it is the file of stamp's
// device and inode, never another writer's made there since; cuts the file
// open on fd to size bytes.
bool remove_if_same(const char *path, const file_stamp &stamp);
bool cut_fd(int fd, long long size);
// The device and inode (and size and modification time) of the file open
// on fd.
bool stamp_of_fd(int fd, file_stamp &stamp);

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
