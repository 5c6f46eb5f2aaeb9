// The kinds of file a reader of keys or settings meets at its path, each
// with what the reader must do with it, and a way to make each kind; plus a
// runner that turns a hang into a failure. Shared by every table that checks
// a trusted-file reader or writer, so that all of them cover the same kinds.
// POSIX only (Windows files carry no owner or mode bits to vary).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace file_kinds {

// What a reader of keys or settings does with a kind.
enum class verdict {
    read, // reads it without a word
    read_with_warning, // reads it after "is readable by other users"
    not_regular, // refuses: "it is not a regular file"
    foreign_owner, // refuses: "it is owned by another user"
    shared_write, // refuses: "its group or other users can write to it"
};

// The refusal's reason as the reader words it after "Refusing to use FILE: ";
// empty for the two verdicts that read.
const char *reason(verdict v);
// What the knock client prints on its error stream for a file of this
// verdict at path: nothing, the warning line, or the refusal line.
std::string client_says(verdict v, const std::string &path);
inline bool is_read(verdict v) { return v == verdict::read || v == verdict::read_with_warning; }

enum class shape {
    plain, // a regular file at the path itself
    link, // a symbolic link at the path to a regular file beside it
    fifo, // a FIFO with nobody at its other end
    link_to_zero, // a symbolic link to /dev/zero, which never ends
    directory,
};

struct kind {
    const char *name;
    shape how;
    unsigned mode; // the regular file's (or directory's) permission bits
    bool other_owner; // the regular file belongs to another user (needs root)
    verdict expect;
};

// Every kind, in a fixed order.
const std::vector<kind> &all();

// The user id a foreign file is given.
constexpr unsigned other_user = 54321;
// Its name as the system gives it, or the number where it has none.
std::string other_user_name();

// The regular file a link kind points to: path + ".target".
std::string target_of(const std::string &path);

// What make did. made false with skip set: the kind needs what the tests
// lack (root, to give a file away); with error set: a call failed.
struct made {
    bool ok = false;
    std::string skip;
    std::string error;
};

// Removes whatever is at path and at its link target, then makes kind k
// there with content as the regular file's text.
made make(const kind &k, const std::string &path, const std::string &content);

// Removes path and target_of(path), whatever they are.
void remove(const std::string &path);

// What a bounded run found: failure is empty when the child ended by itself
// with status 0 within the deadline; output is the text body returned.
struct bounded {
    std::string failure;
    std::string output;
};

// Runs body in a forked child and waits for it, at most deadline: a child
// still running then is killed and reported as hung, so that a read that
// waits forever fails its test instead of stopping the suite. The deadline is
// far above what any body needs; it never decides a passing result.
bounded run_bounded(const std::function<std::string()> &body,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Several texts as the one text a bounded body returns, and back again
// (each field carries its length, so any byte may be in it).
std::string pack(const std::vector<std::string> &fields);
std::vector<std::string> unpack(const std::string &text);

// For a bounded body: SIGXFSZ ignored, as the programs set it at start-up,
// and no file of the process growing past bytes (RLIMIT_FSIZE). false when
// the limit cannot be set.
bool limit_file_size(long long bytes);

} // namespace file_kinds

namespace file_kinds {
// The names in a directory, sorted (on every system).
std::vector<std::string> names_in(const std::string &dir);
} // namespace file_kinds
