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
// The same for name in dir, a symbolic link there refused (ELOOP).
int open_to_read_at(const held_dir &dir, const char *name);
// The verdict on a descriptor open to read; *readable_by_others (when not
// null) tells whether its group or other users can read it.
file_trust check_trusted_fd(int fd, bool *readable_by_others);
// Opens or creates name in dir (owner-only) to append to it, never through
// a symbolic link and without ever waiting on what is there; *created
// tells whether this open made the file. -1: errno tells why.
int open_to_append(const held_dir &dir, const char *name, bool *created);
// Why the file open on fd may not be written as one the client keeps for
// the user, as an errno value (0: it may); *size is its length then.
int check_private_fd(int fd, long long *size);
// Creates name in dir as a new file, owner-only (read and write) from the
// start, that another thread may remove while it is open; -1 (errno EEXIST)
// when anything is there already.
int create_exclusive(const held_dir &dir, const char *name);
// Leaves the file open on fd, name in dir, to its owner alone. false: errno
// tells why.
bool make_owner_only(int fd, const held_dir &dir, const char *name);
// A stream on fd, whose reads and writes wait from then on; nullptr (errno
// set, fd still open) when there is none.
std::FILE *stream_of(int fd, const char *mode);
// Closes fd. false: errno tells why.
bool close_fd(int fd);
// Another descriptor of the directory held on fd (POSIX); -1: errno.
int dup_dir(int fd);
// One write of len bytes of buf to fd: what the system's write returned.
long long write_fd(int fd, const char *buf, std::size_t len);
// Why a write to the file open on fd came back short: EFBIG when the file
// now reaches the process's file-size limit, else ENOSPC.
int short_write_error(int fd);

// Sends what the stream's descriptor holds to the disk itself, past the
// system's cache (fsync; _commit on Windows); the stream is flushed already.
bool sync_to_disk(std::FILE *f);
// Moves from to the name to, both in dir: over whatever is there (replace),
// or only where nothing is yet (else errno EEXIST). false: errno tells why.
bool move_into_place(const held_dir &dir, const char *from, const char *to, bool replace);
// What the list of files in flight keeps for name in dir, for the system's
// calls that take the name with dir's descriptor (POSIX: the name itself;
// Windows: the directory's text joined with it).
std::string native_name(const held_dir &dir, const std::string &name);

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
// still comes at once: an append's write and its record, which a stop on
// another thread must not take back half known, yet may take long enough
// (a network disk) that a user wants it ended.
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

// Enters into the list that a stop undoes: a temporary file that was just
// created exclusively (its device and inode in stamp), or an append to the
// file open on fd, of old_size bytes before it (created: the open made
// it). Each is named by its directory's descriptor dir_fd (-1 on Windows)
// and its native_name in it; both stay open until the slot has left the
// list. The slot's number, or -1 (errno) when the list is full, the name
// too long, or the undo could not be registered for the process's end
// (ENOMEM).
int track_temp(int dir_fd, const char *name, const file_stamp &stamp);
int track_append(int dir_fd, const char *name, const file_stamp &stamp, int fd, long long old_size,
                 bool created);
// An append's slot learns the length of the line before its write, and
// what the write returned after it: a stop takes back no more than that.
void record_line(int slot, long long len);
void record_written(int slot, long long count);
// Whether a stop undid the slot's file: the write must fail then. A stop
// that is undoing it on another thread right now is waited for.
bool undone(int slot);
// Takes the slot out of the list (nothing done to its file), once a stop
// that is undoing it has done so; whether a stop undid it.
bool untrack(int slot);
// The same for an append's slot: whether its bytes are still the writer's
// to take back, that is, no stop undid it or the one that did found no
// write of its own yet (it came on another thread after a while of waiting,
// and the write went on).
bool untrack_append(int slot);
// Undoes every file in the list: removes each temporary file that is still
// the one created, takes back what each append wrote. Async-signal-safe: a
// stop's handler runs it.
void undo_in_flight();

// What an append undoes, for a stop and for the appender's own failure,
// async-signal-safe: the end of its own bytes is where fd stands (a fresh
// descriptor that appends stands at 0 until its write), and they are
// count bytes (count -1: line_len, the write's count not yet known). Cut
// only while the file ends there, never below old_size; a file that the
// open made is removed while it holds nothing or nothing but them. Whether
// a write of its own was there to look at.
bool take_back_append(int dir_fd, const char *name, const file_stamp &stamp, int fd,
                      long long old_size, bool created, long long line_len, long long count);

// The pieces of those undos that each system gives its own way (files.cpp),
// async-signal-safe: removes name in dir_fd only while it is the file of
// stamp's device and inode, never another writer's made there since; cuts
// the file open on fd to size bytes; where fd stands and how long its file
// is.
bool remove_if_same(int dir_fd, const char *name, const file_stamp &stamp);
bool cut_fd(int fd, long long size);
bool position_and_size(int fd, long long *at, long long *size);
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
