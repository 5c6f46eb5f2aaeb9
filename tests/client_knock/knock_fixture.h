// Real components for the knock tests: a temporary home directory, listeners
// on 127.0.0.1 that record exactly what they receive, an IP-echo server, a
// receiver that decodes SPA data with the message library, and helpers that
// run one knock in-process or the dozeri program as a child process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef HOLD_CALL_LIB
#include <sys/types.h>
#endif

#include "file_kinds.h"
#include "platform.h"
#include "qel.h"

namespace knock_test {

// A fresh directory that HOME and USERPROFILE name for the fixture's life.
class temp_home {
public:
    temp_home();
    ~temp_home();
    temp_home(const temp_home &) = delete;
    temp_home &operator=(const temp_home &) = delete;
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return plat::join_path(dir_, name); }
    // Writes the rc file .ziradova.
    void write_rc(const std::string &text) const;

private:
    std::string dir_;
    std::string old_home_, old_profile_;
    bool had_home_ = false, had_profile_ = false;
};

// An environment variable set to value, or removed for nullptr, for the
// object's life; then as it was before.
class scoped_env {
public:
    scoped_env(const char *name, const char *value);
    ~scoped_env();
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

#ifndef _WIN32
// A fresh directory /tmp/knock-<what>-XXXXXX (no link in its path) that
// owner owns, for the object's life; then gone with all it holds, the
// directories in it that their modes close to their owner included, as
// root or not. POSIX only.
class owned_temp_dir {
public:
    owned_temp_dir(const std::string &what, unsigned owner);
    ~owned_temp_dir();
    owned_temp_dir(const owned_temp_dir &) = delete;
    owned_temp_dir &operator=(const owned_temp_dir &) = delete;
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};
#endif

// The working directory is dir for the object's life, then as it was.
class scoped_cwd {
public:
    explicit scoped_cwd(const std::string &dir);
    ~scoped_cwd();
    scoped_cwd(const scoped_cwd &) = delete;
    scoped_cwd &operator=(const scoped_cwd &) = delete;

private:
    std::string old_;
};

void write_file(const std::string &path, const std::string &text, int mode = 0600);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// The state letter /proc gives a process ('R', 'S', 'T', 'Z', ...), or '\0'
// when it has no entry there (Linux only).
char process_state(long pid);
int file_mode(const std::string &path); // permission bits, -1 when missing
// Whether the system keeps POSIX permission bits (Windows files have none:
// privacy there comes from the profile directory's access list).
constexpr bool has_file_modes()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

// Output and status of one in-process dozeri_command call.
struct knock_result {
    int status = -1;
    std::string out;
    std::string err;
    std::string all() const { return out + err; }
};
knock_result run_knock(const std::vector<std::string> &args);
// The same with standard input reading stdin_text from a pipe, then its end.
knock_result run_knock(const std::vector<std::string> &args, const std::string &stdin_text);

// run_knock in a forked child that may take at most 20 s (far above any
// knock here): a knock that would wait forever, say on a FIFO, comes back
// with status -1 and the reason in err instead of stopping the suite. POSIX
// only; what the knock sends reaches the parent's listeners.
knock_result run_knock_bounded(const std::vector<std::string> &args);
// run_knock_bounded with SIGXFSZ ignored, as the program sets it, and no
// file of the child's growing past file_size_limit bytes (RLIMIT_FSIZE);
// the output is taken through pipes, which the limit does not cut. POSIX
// only.
knock_result run_knock_limited(const std::vector<std::string> &args, long long file_size_limit);
using file_kinds::names_in;

// The dozeri program as a child process: no controlling terminal, standard
// input closed (or /dev/null), HOME and USERPROFILE set to home, and with a
// file_size_limit of 0 or more no file of its growing past that many bytes
// (RLIMIT_FSIZE). Killed after 30 s so a hanging prompt cannot hang the suite
// (then status is -1, as for any end by a signal).
knock_result run_dozeri_process(const std::vector<std::string> &args, const std::string &home,
                                bool stdin_devnull = false, long long file_size_limit = -1);
std::string dozeri_path();

// The words of two writers that the writer tables share, each a knock in
// test mode: the save of stanza host1 into rc_file, and the first rc file
// made from the template at rc_file where nothing is (empty: the default
// place, $HOME/.ziradova).
std::vector<std::string> save_stanza_args(const std::string &rc_file);
std::vector<std::string> first_rc_file_args(const std::string &rc_file);

#ifdef HOLD_CALL_LIB
// Which call of a child to hold, through the preload tests/common/hold_call.c:
// the first `call` ("fsync", "fdatasync", "write" or "open") whose file's
// path holds the text `path` (empty: any file); an empty call holds
// nothing. For an open that path is the name it opens, made absolute, and an
// open with O_PATH is never held.
// `when` is "before" or "after" the real call; empty: fsync, fdatasync and
// an open are held before they run, a write after its data is in the file,
// stdio's included. Held before, a write has written nothing yet; held
// after, an open has made its file.
//
// The child itself: with a file_size_limit of 0 or more no file of its
// grows past that many bytes (RLIMIT_FSIZE), and with a user of 0 or more it
// runs as that user and group, without supplementary groups (root only).
// With stdout_unread its standard output is a pipe of one page (4096 bytes)
// that nobody reads, so that a write there blocks once the pipe is full.
// With child_releases the child inherits the writing end of the release
// pipe too, its number in HOLD_RELEASE_WRITE_FD, and may let its own hold
// go with one byte there.
struct hold_spec {
    std::string call{};
    std::string path{};
    std::string when{};
    long long file_size_limit = -1;
    long long user = -1;
    bool stdout_unread = false;
    bool child_releases = false;
};

// How a held child ended.
struct held_result {
    int wait_status = -1; // as waitpid gives it; -1 when there was no child
    std::string out;
    std::string err;
    bool exited() const;
    int exit_code() const; // -1 unless it exited
    int term_signal() const; // 0 unless a signal ended it
    std::string all() const { return out + err; }
};

// A program as a child process that stops inside one call, at the point the
// hold names, until the test lets it go: HOME and USERPROFILE name home, no
// controlling terminal, standard input /dev/null (or a pipe that gives
// stdin_text, then its end), standard output (unless stdout_unread) and
// error captured. The constructor returns once the child holds (holding()
// true), ends without holding, or has not held within 10 s (at once when
// the call is empty); then the test may signal pid(), release() the call,
// and collect the end with wait(). A signal that the child handles without
// ending leaves it holding. A child that has ended before its release or
// before its standard input is written fails the test with how it ended;
// this process goes on. A child that is not waited for is killed when the
// object goes. POSIX (Linux) only.
//
//   held_dozeri child({"dozeri", "-n", "web1"}, home.dir(), {"fsync", ".dozeri.run."});
//   ASSERT_TRUE(child.holding());
//   kill(child.pid(), SIGTERM);
//   held_result r = child.wait();
//   EXPECT_EQ(r.term_signal(), SIGTERM);
class held_process {
public:
    // args[0] is replaced by program, as for run_dozeri_process.
    held_process(const std::string &program, const std::vector<std::string> &args,
                 const std::string &home, const hold_spec &hold,
                 const std::optional<std::string> &stdin_text = std::nullopt);
    ~held_process();
    held_process(const held_process &) = delete;
    held_process &operator=(const held_process &) = delete;

    pid_t pid() const { return pid_; }
    // The child reported that it holds the call.
    bool holding() const { return holding_; }
    // Whether a signal's handler has run in the child since the hold began
    // (or since the last call) and the child holds on, waiting for that at
    // most 10 s; one call for each such signal.
    bool holding_again();
    // Lets the held call go on (once; later calls do nothing). A child that
    // has ended already fails the test, with its end named.
    void release();
    // Whether the child's standard output or error holds text by now, waiting
    // for it at most 10 s.
    bool wait_for_output(const std::string &text);
    // Waits for the child's end and its last output. One that is still
    // running after 30 s is killed and the test fails.
    held_result wait();

private:
    void read_into(int fd, std::string *to);
    pid_t pid_ = -1;
    bool holding_ = false;
    bool waited_ = false;
    bool released_ = false;
    int release_fd_ = -1;
    int report_fd_ = -1;
    int unread_out_fd_ = -1; // the reading end of an unread standard output
    held_result result_;
    std::mutex mu_;
    std::condition_variable more_output_;
    std::string out_, err_;
    std::thread out_reader_, err_reader_;
};

// The dozeri program (dozeri_path()) as a held_process.
class held_dozeri : public held_process {
public:
    held_dozeri(const std::vector<std::string> &args, const std::string &home,
                const hold_spec &hold, const std::optional<std::string> &stdin_text = std::nullopt)
        : held_process(dozeri_path(), args, home, hold, stdin_text)
    {}
};
#endif

// The socket library held open for a scope (Winsock needs its start before
// the first socket; elsewhere this does nothing).
using plat::net_session;

// Records every datagram sent to its port.
class udp_listener {
public:
    udp_listener();
    ~udp_listener();
    int port() const { return port_; }
    // Waits up to timeout_ms for n datagrams; returns what arrived.
    std::vector<std::string> wait_for(std::size_t n, int timeout_ms);

private:
    net_session net_;
    plat::socket_t fd_ = plat::invalid_socket;
    int port_ = 0;
};

// Accepts connections one after another, reads each until the peer closes
// and records its bytes; optionally answers every connection with reply
// (sent in pieces of chunk bytes) after reading the request head.
class tcp_listener {
public:
    explicit tcp_listener(std::string reply = {}, std::size_t chunk = 0);
    ~tcp_listener();
    int port() const { return port_; }
    // Waits up to timeout_ms for n finished connections.
    std::vector<std::string> wait_for(std::size_t n, int timeout_ms);
    int connections() const { return accepted_.load(); }

private:
    void serve();
    net_session net_;
    plat::socket_t fd_ = plat::invalid_socket;
    int port_ = 0;
    std::string reply_;
    std::size_t chunk_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<std::string> got_;
    std::thread thread_;
    mutable std::mutex mu_;
};

// A port on 127.0.0.1 with nothing listening.
int closed_port();

// A TCP socket listening on an unused port of 127.0.0.1 (backlog 1 unless
// given), its address in *bound; invalid_socket when that fails.
plat::socket_t listen_loopback(sockaddr_in *bound, int backlog = 1);

// The decoded fields of one SPA message.
struct decoded_spa {
    int status = -1; // 0 when decoding and every check passed
    std::string rand_value, username, version, message, nat_access;
    std::int64_t timestamp = 0;
    short msg_type = -1;
    std::uint32_t client_timeout = 0;
    short digest_type = 0;
    short hmac_type = 0;
    int enc_mode = 0;
};
// Decodes SPA wire text as a server would: HMAC check (when hmac_key is
// given), decryption with key, decoding.
decoded_spa decode_spa(const std::string &spa, const std::string &key, const std::string &hmac_key,
                       short hmac_type, int enc_mode = QEL_ENC_MODE_CBC);

// URL-safe Base64 back to the standard alphabet.
std::string from_url_safe(std::string s);

// One rc stanza: "[name]" and one "VAR value" line per entry.
using rc_vars = std::vector<std::pair<std::string, std::string>>;
std::string rc_stanza(const std::string &name, const rc_vars &vars);

// Lines of a text. at least one line (for a child's record).
std::vector<std::string> split_lines(const std::string &text);

} // namespace knock_test
