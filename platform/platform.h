// What Windows and POSIX give differently, behind one small interface.
// Every other module stays free of #ifdef _WIN32.
//
// Each system's code is in a folder of its own, posix/ (Linux's: the
// writers' walk holds O_PATH descriptors) and win/, one file per concern:
// system.cpp (secure random, environment, process settings), console.cpp,
// child_process.cpp, sockets.cpp, signals.cpp (the stops that the prompt
// and the files in flight need caught), and files.cpp (the files the
// client trusts and writes, final_path). What reads the same on every
// system is written once, in platform_common.cpp, and the list of files in
// flight in in_flight.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/types.h>
#include <sys/socket.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#endif

namespace plat {

// ---- secure random ------------------------------------------------------
// Fills buf with len bytes from the operating system's CSPRNG.
// Returns false only when the source itself fails.
bool secure_random(void *buf, std::size_t len);

// ---- environment and paths ----------------------------------------------
// USERPROFILE; on non-Windows builds HOME when USERPROFILE is unset.
// Empty when neither is set.
std::string home_dir();
// The login name of the current user, empty when the system has none.
std::string login_name();
constexpr char path_separator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif
// dir + separator + name (no separator doubled when dir already ends in one).
std::string join_path(const std::string &dir, const std::string &name);

// ---- console ------------------------------------------------------------
// Prints prompt to the console and reads one line without echo, key by key,
// into buf (NUL-terminated, cut at size-1). Returns the line's length, or -1
// at once when the process has no console or the input ends. On POSIX every
// signal during the prompt whose default action ends the process puts the
// terminal's modes back before it takes its course; a stop signal (SIGTSTP,
// SIGTTIN, SIGTTOU) puts them back for as long as the process is stopped,
// and the input is hidden again once it goes on (after SIGSTOP too). The
// signals follow the layer's one rule (see "stops" below); SIGINT, SIGHUP
// and SIGTERM under a handler of the caller's end the prompt and then reach
// that handler.
int read_console_noecho(const char *prompt, char *buf, std::size_t size);
// From this call on, read_console_noecho fails at once for the whole process:
// a GUI process that happens to have a terminal must never wait on it.
void disable_console();
// Whether the process has an open standard input (a program started without
// one, such as a GUI process, has none). On false, *err (when not null)
// holds the system's error number.
bool stdin_open(int *err);

// ---- process ------------------------------------------------------------
// Keeps a crash of this process from writing its memory, keys included, to
// disk: no core file and not dumpable (prctl and RLIMIT_CORE 0 on Linux,
// RLIMIT_CORE 0 on other POSIX systems); on Windows no error reporting is
// started for a crash (SetErrorMode with SEM_NOGPFAULTERRORBOX), which is
// what writes crash dumps there. Call it first thing in main.
void disable_core_dumps();
// A write to a closed pipe or socket then fails with EPIPE instead of ending
// the process (nothing to do on Windows, which has no such signal).
void ignore_broken_pipe();
// A write past the file-size limit (RLIMIT_FSIZE) then fails with EFBIG
// instead of ending the process, so that a writer can clean up after it
// (nothing to do on Windows, which has no such signal). For a program's
// start-up, as ignore_broken_pipe.
void ignore_file_size_signal();

// ---- stops ----------------------------------------------------------------
// A process-wide disposition is set at start-up only by the programs (the
// two above). The layer itself catches the stopping signals only while it
// needs them: while the console prompt waits, and while a file the client
// writes is in flight (replacing_writer, private_appender). Then, on POSIX,
// every signal whose default action ends the process (SIGPIPE included) is
// caught while it still has that default, and SIGINT, SIGHUP and SIGTERM
// under a handler of the caller's too; an ignored signal stays ignored. The
// handler removes the temporary files in flight, takes back what an append
// wrote, puts the terminal's modes back, and then hands the signal on to what was there
// before: the default action, or the caller's handler, after whose return
// the write in flight fails. Once nothing needs them, each disposition that
// is still the layer's own goes back to what it was. On Windows a console
// handler does the same for Ctrl-C, Ctrl-Break and a closed console, and
// lets the next handler run. On Linux quick_exit does to the files in
// flight what a stop that ends the process does: from then on no writer on
// another thread makes a new file, the writers' steps are waited for a
// while as the handler waits for them, and the list is undone. The layer
// registers that with at_quick_exit once, as the program starts, before
// any writer can make a file; in a process where that failed the writers
// make no file (ENOMEM). (mingw's runtime has no at_quick_exit: on Windows
// quick_exit undoes nothing, and no program there ends through it.) The
// wait for the writers' steps is bounded (1,000 polls of 1 ms, so at least
// about a second), so that a hung writer cannot keep the process from its
// end: a writer held longer inside one system call (a hung network file
// system, a stopped disk) can leave its temporary file behind, as an
// uncatchable kill can.

// ---- child process ------------------------------------------------------
// Runs argv[0] directly (no command interpreter) with argv as its arguments
// and collects at most max_out bytes of its standard output. The child is
// killed when its whole run, the wait for its end after it closed its output
// included, takes longer than timeout_ms. It inherits only its standard
// handles (input from the null device, output to the pipe, the caller's
// standard error), none of the caller's sockets or files. The child runs in
// a process group of its own (a kill-on-close job on Windows), and on every
// way out the child and that group are killed: neither the program nor what
// it started in its group runs on after the call, even when the program
// itself left the group. On POSIX a descendant that left the group (setpgid,
// setsid) is beyond the call's reach and may run on; on Windows the job
// lets nothing break away. The call returns once the child has ended, with
// what its output held then, without waiting for a process it left behind
// that still holds the output open. Returns false when the program could not
// be started; exit_status is -1 when it was killed or did not exit normally.
bool run_capture(const std::vector<std::string> &argv, std::string &out, std::size_t max_out,
                 int timeout_ms, int *exit_status);

// ---- sockets ------------------------------------------------------------
#ifdef _WIN32
using socket_t = SOCKET;
constexpr socket_t invalid_socket = INVALID_SOCKET;
#else
using socket_t = int;
constexpr socket_t invalid_socket = -1;
#endif

// Socket library start and end (WSAStartup with version 1.1 / WSACleanup on
// Windows, nothing elsewhere). Pair every successful net_startup with one
// net_cleanup.
bool net_startup();
void net_cleanup();
void close_socket(socket_t s);
// The last socket error number of this thread (errno / WSAGetLastError).
int last_socket_error();
// Text of a socket error number.
std::string socket_error_text(int err);
// Sends all of len bytes on a connected socket; never raises SIGPIPE.
// Returns the bytes sent or -1.
long send_all(socket_t s, const void *buf, std::size_t len);
// One datagram to a connected or unconnected UDP socket; never raises SIGPIPE.
long send_to(socket_t s, const void *buf, std::size_t len, const sockaddr *addr, socklen_t addrlen);
// Receives at most len bytes, waiting at most timeout_ms. Returns the bytes
// read, 0 at end of stream, -1 on error, -2 on time-out.
long recv_timeout(socket_t s, void *buf, std::size_t len, int timeout_ms);
// Connects s (blocking socket) to addr within timeout_ms; s stays blocking.
// Returns 0 on success, else the socket error number (ETIMEDOUT or
// WSAETIMEDOUT on time-out).
int connect_timeout(socket_t s, const sockaddr *addr, socklen_t addrlen, int timeout_ms);
// A send on s that cannot go on within timeout_ms fails instead of waiting
// (SO_SNDTIMEO); 0 waits without end again.
bool set_send_timeout(socket_t s, int timeout_ms);
// Error number that connect_timeout gives on time-out.
int timeout_error();

// Owners that release what they hold on every path out.
struct addrinfo_list {
    addrinfo *head = nullptr;
    addrinfo_list() = default;
    addrinfo_list(const addrinfo_list &) = delete;
    addrinfo_list &operator=(const addrinfo_list &) = delete;
    ~addrinfo_list() { reset(); }
    void reset()
    {
        if (head != nullptr)
            freeaddrinfo(head);
        head = nullptr;
    }
};

struct socket_holder {
    socket_t s = invalid_socket;
    socket_holder() = default;
    socket_holder(const socket_holder &) = delete;
    socket_holder &operator=(const socket_holder &) = delete;
    ~socket_holder() { reset(); }
    void reset()
    {
        if (s != invalid_socket)
            close_socket(s);
        s = invalid_socket;
    }
};

// The socket library, started for the lifetime of the object.
struct net_session {
    bool ok = net_startup();
    net_session() = default;
    net_session(const net_session &) = delete;
    net_session &operator=(const net_session &) = delete;
    ~net_session()
    {
        if (ok)
            net_cleanup();
    }
};

} // namespace plat

// ---- files the client trusts ----------------------------------------------
namespace plat {

// The largest file that a reader of keys or settings takes (the knock
// client's rc file, key files and saved arguments, and the application's rc
// reader): far above any real one, and so a bound on what a read may hold.
constexpr std::uint64_t max_trusted_file_size = 4 * 1024 * 1024;

// What a check of an opened file found. Only `trusted` lets a caller read it.
enum class file_trust {
    trusted, // a regular file of the current user that only it can write
    open_failed, // the open itself failed; errno tells why (ENOENT: nothing
    // is there)
    unknown, // the open descriptor's status cannot be read; errno tells why
    not_regular, // not a regular file (a FIFO, a device, a directory), after
    // following a symbolic link
    foreign_owner, // owned by another user
    shared_write, // its group or other users can write to it
    too_large, // larger than max_trusted_file_size
};

// Why a file was refused, worded to follow "Refusing to use FILE: ", e.g.
// "it is not a regular file"; empty for trusted and open_failed.
const char *file_trust_reason(file_trust verdict);

// What identifies a file and its contents' version: its device and inode
// (volume and file index on Windows), its size and its modification time.
struct file_stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    bool same_file(const file_stamp &o) const { return device == o.device && inode == o.inode; }
    bool operator==(const file_stamp &) const = default;
};
// ---- where a writer writes ------------------------------------------------

// A directory that a writer's path walk checked, held as it was checked:
// what the writer then does acts on that directory, never on its name
// resolved again, so that a directory on the way swapped for a link in
// between cannot send the write elsewhere. On Linux an O_PATH descriptor,
// which search permission alone gives (a directory on the way that the user
// may search but not read is written through); on Windows, which keeps the
// walk by name, its path as text, ending in a separator where it is not
// empty. Owns and closes what it holds.
class held_dir {
public:
    held_dir() = default;
    held_dir(const held_dir &) = delete;
    held_dir &operator=(const held_dir &) = delete;
    held_dir(held_dir &&o) noexcept : fd_(o.fd_), text_(std::move(o.text_)) { o.fd_ = -1; }
    held_dir &operator=(held_dir &&o) noexcept;
    ~held_dir() { reset(); }
    // Holds fd (POSIX; -1 on Windows) and text, closing what it held before.
    void reset(int fd = -1, std::string text = {});
    // Another holder of the same directory, for what outlives this one (a
    // writer in the list of files in flight). false: errno tells why.
    bool copy_to(held_dir &out) const;
    int fd() const { return fd_; }
    const std::string &text() const { return text_; }

private:
    int fd_ = -1;
    std::string text_;
};

// What a writer writes at: the directory its last name is in, held, that
// name, and the path as the writer's messages name it. Where the path ends
// in a directory ("dir/", "dir/.."), the name is "." on Linux; on Windows
// it is what follows the last separator (empty after a trailing one).
struct write_place {
    held_dir dir;
    std::string name;
    std::string path;
};

// The stamp of the file open under f, and of what is at place (a symbolic
// link not followed). false: errno tells why.
bool stamp_of(std::FILE *f, file_stamp &out);
bool stamp_at(const write_place &place, file_stamp &out);

// What is at a path, looked at without following a symbolic link (or
// another reparse point) and without opening it.
enum class path_kind {
    nothing,
    regular,
    link,
    directory,
    other, // a device, a FIFO, a socket
    unknown, // the look failed for another reason than nothing being there
};
path_kind kind_at(const write_place &place);

// Opens path once to read it (a symbolic link is followed), without ever
// waiting on what is there (a FIFO or a device opens at once and is refused),
// and checks that same descriptor: what was checked is what gets read, so a
// path swapped in between cannot slip another file in. Its size is the one
// the descriptor has at the open: a file that grows after it is for the
// reader to bound. Returns a binary read
// stream only when *verdict is trusted, else nullptr (the descriptor closed,
// errno kept for open_failed and unknown). *readable_by_others (when not
// null) tells whether its group or other users can read it. Windows files
// carry no such bits: there any disk file counts as trusted and readable by
// no one else, and anything else (a pipe, a console, a device) as not
// regular.
std::FILE *open_trusted_file(const char *path, file_trust *verdict, bool *readable_by_others);
// The same for a file that a writer rewrites (the rc file of a save): read
// in the directory its walk held, and never through a link at its name,
// since the walk has followed the links already (ELOOP: one was put there
// since).
std::FILE *open_trusted_file(const write_place &place, file_trust *verdict,
                             bool *readable_by_others);

// Writes a file that replaces the one at its place whole, or leaves that one
// as it was: the new text goes to a temporary file beside the target, in
// the directory the walk held, created exclusively and owner-only (0600),
// which takes the target's place only once every byte of it is on the disk.
// On every failure, when the object goes without commit, and at a stop (see
// "stops"), the temporary file is removed and the target keeps what it
// held. The rename replaces whatever is at the name, a symbolic link
// included (the link goes, what it leads to stays): a caller that must not
// replace some kinds of file looks before, with kind_at or
// may_replace_private_file.
class replacing_writer {
public:
    replacing_writer() = default;
    replacing_writer(const replacing_writer &) = delete;
    replacing_writer &operator=(const replacing_writer &) = delete;
    ~replacing_writer() { abandon(); }
    // Creates the temporary file in target's directory: named temp_name when
    // given, else a name of fixed length (".dozeri-", 16 random hex digits,
    // ".tmp"), so that a target of any name that the system allows can be
    // written. It stays there, and is the lock of a writer that names it,
    // until commit or abandon. buf (when given, of size bytes) is the
    // stream's buffer from the start; it is the caller's to wipe once the
    // stream is closed. false: errno tells why (EEXIST: something is at
    // temp_name already, which is left alone).
    bool open(const write_place &target, const char *temp_name = nullptr, char *buf = nullptr,
              std::size_t size = 0);
    std::FILE *stream() const { return f_; }
    // Every byte written so far goes to the disk itself and the stream is
    // closed. false when any write failed, short or not, or the flush did:
    // errno tells why, and the temporary file is gone.
    bool finish();
    // finish, then the temporary file takes the target's place: replacing
    // what is there, or with replace false only where nothing is yet (else
    // errno EEXIST). false: errno tells why (EINTR: a stop undid the write);
    // the temporary file is gone and the target as it was.
    bool commit(bool replace = true);
    // Closes the stream and removes the temporary file, if still there and
    // still the one this object created.
    void abandon();

private:
    std::FILE *f_ = nullptr;
    held_dir dir_; // the target's directory, held for as long as the write is
    std::string name_; // the target's name in it
    std::string temp_; // the temporary file's; empty once nothing of ours
    // is left there
    file_stamp made_{}; // what was created at temp_
    int slot_ = -1; // its entry in the list of files in flight
    bool stops_used_ = false; // the stops are caught for this write
};

// Whether the file at place may be replaced by one the client keeps for the
// user (the saved arguments): true when nothing is there, or when it is a
// regular file with one name (and, on POSIX, the effective user's, which
// that user may write). Looked at without following a link and without
// opening it, so that a FIFO or a device never waits. false: errno tells
// why (ELOOP a symbolic link or another reparse point, EINVAL not a regular
// file, EPERM another user's, EMLINK a second name, EACCES not writable,
// else the look's own error).
bool may_replace_private_file(const write_place &place);

// Appends one line to a file the client keeps for the user (the packet file
// of -b): never through a symbolic link, never to a FIFO, device or
// directory, never to a file of another user (POSIX) or with a second
// name, and owner-only from then on. The line goes out with one write,
// which the system puts whole at the file's end whatever others append
// meanwhile, unless it comes back short (a full disk, a quota, the
// file-size limit). A write that fails, or a stop, takes back only the
// bytes that this write put there, and only while they still end the file:
// a line another writer appended stays, whenever it came. A file that the
// open made goes again while it holds nothing but those bytes.
class private_appender {
public:
    private_appender() = default;
    private_appender(const private_appender &) = delete;
    private_appender &operator=(const private_appender &) = delete;
    // What commit did not finish is taken back.
    ~private_appender();
    // Opens or creates the file at place. false when it cannot be opened or
    // is refused; errno tells why (as for may_replace_private_file).
    bool open(const write_place &place);
    // Writes the len bytes of line, once: a second call fails (EINVAL).
    // false: errno tells why (EINTR: a stop undid the append; a short write
    // gives EFBIG at the file-size limit, else ENOSPC), and what it wrote is
    // taken back.
    bool write(const char *line, std::size_t len);
    // Closes the file: the line stays. false: errno tells why (EINTR: a stop
    // undid the append), and what was written is taken back.
    bool commit();

private:
    // Takes back what the write put there (see above) and closes the file.
    void take_back();

    int fd_ = -1;
    held_dir dir_;
    std::string name_;
    long long old_size_ = 0;
    long long wrote_ = -1; // what the write returned; -1 before it
    bool created_ = false;
    file_stamp made_{};
    int slot_ = -1;
    bool stops_used_ = false;
};

// A symbolic link that final_path met on the way and refused: its path as
// it was reached and its owner (the user's name, or the number where the
// system has no name for it).
struct foreign_link {
    std::string path;
    std::string owner;
};

// Where a writer writes path. On Linux the walk goes one component at a
// time from a held directory (the root or the working directory): each
// directory on the way is opened from the one before it, and kept as
// opened; a symbolic link among them is looked at through a descriptor of
// its own, and whose owner is neither the effective user nor root is
// refused (false, errno EPERM, *refused filled when not null), as the
// kernel's protected links would in a shared directory but on every
// component; else its text, read from that same descriptor, is walked the
// same way. The last component is walked so too with follow_last (the file
// a save rewrites in place of its link), else kept as it is for the
// writer's own rule. out gets the last directory, held, and the last name,
// and its path is the path as given when no link was followed, else the
// path walked. No more than two directories and a link are held at once,
// however long the path. On Windows the walk is by name, and no owner is
// looked at: with follow_last, when the path is a link, the final path of a
// handle opened to it, in the drive-letter or UNC form, without the
// long-path prefix "\\?\"; else the path as it is; out's directory is the
// text before its last name. false also when a directory on the way (with
// follow_last, the file itself) is not there or the path cannot be worked
// out. On either system errno then tells why.
bool final_path(const char *path, write_place &out, foreign_link *refused = nullptr,
                bool follow_last = true);

} // namespace plat
