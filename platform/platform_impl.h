// Inside the platform layer only: the small pieces that platform_posix.cpp
// and platform_win.cpp each give their own way, so that the logic built on
// them lives once, in platform_common.cpp.
#pragma once

#include "platform.h"

namespace plat::detail {

// Whether disable_console was called.
bool console_is_disabled();

// One key of a hidden line: backspace takes the last character back, Ctrl-U
// the whole line; anything else is kept while it fits (n < size always).
void edit_line(char c, char *buf, std::size_t &n, std::size_t size);

// read_console_noecho after its common checks: buf holds at least one byte,
// already NUL-terminated, and the console is not disabled.
int read_console_line(const char *prompt, char *buf, std::size_t size);

// run_capture after its common start: argv is not empty, out is empty and
// *exit_status (when given) is -1.
bool run_child(const std::vector<std::string> &argv, std::string &out,
               std::size_t max_out, int timeout_ms, int *exit_status);

// Sends what the stream's descriptor holds to the disk itself, past the
// system's cache (fsync; _commit on Windows); the stream is flushed already.
bool sync_to_disk(std::FILE *f);
// Cuts the file under the stream back to size bytes.
bool cut_to(std::FILE *f, long long size);
// Moves the file from to the path to: over whatever is there (replace), or
// only where nothing is yet (else errno EEXIST). false: errno tells why.
bool move_into_place(const char *from, const char *to, bool replace);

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
