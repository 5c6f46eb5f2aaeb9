// The platform layer on POSIX systems: files, the checked opener of what
// the client reads, the writers' pieces and what a stop undoes of them, and
// the path a writer writes, one link at a time.
#include "platform_impl.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// The writers' walk holds each directory as an O_PATH descriptor, which
// only search permission needs: Linux's.
#ifndef O_PATH
#error "the writers' path walk needs O_PATH"
#endif

namespace plat {

// ---- files the client trusts ----------------------------------------------

int detail::open_to_read(const char *path)
{
    // O_NONBLOCK: a FIFO with no writer or a device that waits for a carrier
    // opens at once and is then refused by the check, instead of hanging.
    return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

file_trust detail::check_trusted_fd(int fd, bool *readable_by_others)
{
    if (readable_by_others != nullptr)
        *readable_by_others = false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return file_trust::unknown;
    if (!S_ISREG(st.st_mode))
        return file_trust::not_regular;
    // The effective user is the one whose authority the file's contents use.
    if (st.st_uid != ::geteuid())
        return file_trust::foreign_owner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return file_trust::shared_write;
    if (static_cast<std::uint64_t>(st.st_size) > max_trusted_file_size)
        return file_trust::too_large;
    if (readable_by_others != nullptr)
        *readable_by_others = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return file_trust::trusted;
}

std::FILE *detail::stream_of(int fd, const char *mode)
{
    // A descriptor opened without waiting is a checked regular file by now,
    // which never blocks: plain reads and writes from here on.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1 && (fl & O_NONBLOCK) != 0)
        (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return ::fdopen(fd, mode);
}

bool detail::close_fd(int fd) { return ::close(fd) == 0; }

int detail::open_to_read_at(const held_dir &dir, const char *name)
{
    return ::openat(dir.fd(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}

// ---- files the client writes -------------------------------------------

namespace {

// Why a file the client keeps for the user may not be written, as an errno
// value (0: it may).
int private_refusal(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (st.st_uid != ::geteuid())
        return EPERM;
    if (st.st_nlink != 1)
        return EMLINK;
    return 0;
}

} // namespace

bool may_replace_private_file(const write_place &place)
{
    struct stat st {};
    if (::fstatat(place.dir.fd(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    int refused = private_refusal(st);
    // A file the user may not write stays as it is, as an open to write it
    // would: the rename beside it asks only the directory.
    if (refused == 0 && ::faccessat(place.dir.fd(), place.name.c_str(), W_OK, AT_EACCESS) != 0)
        refused = errno;
    errno = refused;
    return refused == 0;
}

int detail::open_to_append(const held_dir &dir, const char *name, bool *created)
{
    // No O_TRUNC: what is there stays until the file is known to be ours.
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    *created = false;
    for (int tries = 0; tries < 2; ++tries) {
        const int fd = ::openat(dir.fd(), name, flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Made here, and known to be: a failed append takes it away again.
        const int made = ::openat(dir.fd(), name, flags | O_CREAT | O_EXCL, 0600);
        if (made >= 0 || errno != EEXIST) {
            *created = made >= 0;
            return made;
        }
    }
    return -1;
}

int detail::check_private_fd(int fd, long long *size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    const int refused = private_refusal(st);
    if (refused == 0)
        *size = static_cast<long long>(st.st_size);
    return refused;
}

int detail::create_exclusive(const held_dir &dir, const char *name)
{
    // O_EXCL fails on anything in place, a dangling link included.
    const int fd =
        ::openat(dir.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && !detail::make_owner_only(fd, dir, name)) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(dir.fd(), name, 0);
        errno = err;
        return -1;
    }
    return fd;
}

bool detail::make_owner_only(int fd, const held_dir &, const char *)
{
    // The umask may only narrow the mode; owner read and write are needed.
    return ::fchmod(fd, 0600) == 0;
}

int detail::dup_dir(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

long long detail::write_fd(int fd, const char *buf, std::size_t len)
{
    ssize_t n = 0;
    do {
        n = ::write(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

int detail::short_write_error(int fd)
{
    struct stat st {};
    struct rlimit limit {};
    if (::fstat(fd, &st) == 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(st.st_size) >= limit.rlim_cur)
        return EFBIG;
    return ENOSPC;
}

bool detail::sync_to_disk(std::FILE *f) { return ::fsync(::fileno(f)) == 0; }

std::string detail::native_name(const held_dir &, const std::string &name) { return name; }

// ---- what a stop undoes, and the stamps of files -------------------------

namespace {

void stamp_from(const struct stat &st, file_stamp &out)
{
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

// The stamp of name in dir_fd, a link not followed: async-signal-safe.
bool stamp_in(int dir_fd, const char *name, file_stamp &out)
{
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    stamp_from(st, out);
    return true;
}

} // namespace

bool detail::stamp_of_fd(int fd, file_stamp &out)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    stamp_from(st, out);
    return true;
}

bool stamp_of(std::FILE *f, file_stamp &out) { return detail::stamp_of_fd(::fileno(f), out); }

bool stamp_at(const write_place &place, file_stamp &out)
{
    return stamp_in(place.dir.fd(), place.name.c_str(), out);
}

path_kind kind_at(const write_place &place)
{
    struct stat st {};
    if (::fstatat(place.dir.fd(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? path_kind::nothing : path_kind::unknown;
    if (S_ISREG(st.st_mode))
        return path_kind::regular;
    if (S_ISLNK(st.st_mode))
        return path_kind::link;
    if (S_ISDIR(st.st_mode))
        return path_kind::directory;
    return path_kind::other;
}

// These run in signal handlers: fstatat, unlinkat, lseek, fstat and
// ftruncate are async-signal-safe.
bool detail::remove_if_same(int dir_fd, const char *name, const file_stamp &stamp)
{
    file_stamp now{};
    return stamp_in(dir_fd, name, now) && now.same_file(stamp) && ::unlinkat(dir_fd, name, 0) == 0;
}

bool detail::cut_fd(int fd, long long size)
{
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool detail::position_and_size(int fd, long long *at, long long *size)
{
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (pos < 0 || ::fstat(fd, &st) != 0)
        return false;
    *at = static_cast<long long>(pos);
    *size = static_cast<long long>(st.st_size);
    return true;
}

bool detail::move_into_place(const held_dir &dir, const char *from, const char *to, bool replace)
{
    const int d = dir.fd();
    if (replace)
        return ::renameat(d, from, d, to) == 0;
#ifdef RENAME_NOREPLACE
    if (::renameat2(d, from, d, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // Without that rename: a second name only where nothing is, then the
    // first name goes.
    if (::linkat(d, from, d, to, 0) != 0)
        return false;
    ::unlinkat(d, from, 0);
    return true;
}

// ---- the file a path names in the end ----------------------------------

namespace {

// The user's name, or the number where the system has no name for it.
std::string user_name_of(uid_t uid)
{
    if (const passwd *pw = getpwuid(uid); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return std::to_string(uid);
}

// Pushes the components of text onto todo so that the first one comes off
// its back first; empty components (doubled or trailing slashes) go.
void push_components(std::vector<std::string> &todo, const std::string &text)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t slash = text.find('/', at);
        if (slash == std::string::npos)
            slash = text.size();
        if (slash > at)
            parts.push_back(text.substr(at, slash - at));
        at = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// What the symbolic link open (O_PATH) on fd holds, or false: read from the
// link that was looked at, never from a name that may lead elsewhere by now.
bool link_text(int fd, std::string &out)
{
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) < buf.size()) {
            out.assign(buf.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (buf.size() > 65536) {
            errno = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

// done + "/" + name, without a doubled slash.
std::string joined(const std::string &done, const std::string &name)
{
    if (done.empty())
        return name;
    return done.back() == '/' ? done + name : done + "/" + name;
}

// The text of what ".." after done names; done holds no symbolic link.
std::string up_text(const std::string &done)
{
    const std::size_t slash = done.rfind('/');
    const std::string last = slash == std::string::npos ? done : done.substr(slash + 1);
    if (done == "/")
        return done;
    if (done.empty() || last == "..")
        return joined(done, "..");
    return slash == std::string::npos ? "" : slash == 0 ? "/" : done.substr(0, slash);
}

// A descriptor that the walk holds for a moment.
struct owned_fd {
    int fd = -1;
    explicit owned_fd(int f) : fd(f) {}
    owned_fd(const owned_fd &) = delete;
    owned_fd &operator=(const owned_fd &) = delete;
    ~owned_fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opened so, a directory needs search permission on the one it is in and
// none of its own; a link is never followed.
constexpr int dir_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Moves cur on to the directory name in it. false: errno tells why.
bool step_into(held_dir &cur, const char *name)
{
    const int fd = ::openat(cur.fd(), name, dir_flags);
    if (fd < 0)
        return false;
    cur.reset(fd);
    return true;
}

} // namespace

bool final_path(const char *path, write_place &out, foreign_link *refused, bool follow_last)
{
    // A longer chain is a loop, as the kernel counts it.
    constexpr int max_links = 40;
    const std::string given = path;
    if (given.empty()) {
        errno = ENOENT;
        return false;
    }
    // "name/" is followed by the system whatever it is: judged as a
    // directory on the way.
    const bool slash_last = given.back() == '/';
    std::vector<std::string> todo;
    push_components(todo, given);
    held_dir cur;
    cur.reset(::open(given[0] == '/' ? "/" : ".", dir_flags));
    if (cur.fd() < 0)
        return false;
    std::string done = given[0] == '/' ? "/" : "";
    std::string last; // the name handed back; empty: the walk ended in cur
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            if (!step_into(cur, ".."))
                return false;
            done = up_text(done);
            continue;
        }
        const std::string next = joined(done, name);
        const bool at_end = todo.empty() && !slash_last;
        // The writer's own rule judges what is at the end, there or not.
        if (at_end && !follow_last) {
            last = name;
            done = next;
            break;
        }
        if (!at_end) {
            if (step_into(cur, name.c_str())) {
                done = next;
                continue;
            }
            if (errno != ENOTDIR)
                return false;
        }
        // No directory on the way, or the file at the end: what it is, seen
        // through a descriptor of its own.
        owned_fd entry{::openat(cur.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        struct stat st {};
        if (entry.fd < 0 || ::fstat(entry.fd, &st) != 0)
            return false;
        if (!S_ISLNK(st.st_mode)) {
            if (!at_end) {
                errno = ENOTDIR;
                return false;
            }
            last = name;
            done = next;
            break;
        }
        // Where others may plant links (a shared directory), a link of
        // someone else's must not send a write into a file or a directory
        // of the user's.
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            if (refused != nullptr) {
                refused->path = next;
                refused->owner = user_name_of(st.st_uid);
            }
            errno = EPERM;
            return false;
        }
        if (++links > max_links) {
            errno = ELOOP;
            return false;
        }
        std::string where;
        if (!link_text(entry.fd, where))
            return false;
        if (!where.empty() && where[0] == '/') {
            if (!step_into(cur, "/"))
                return false;
            done = "/";
        }
        push_components(todo, where);
    }
    out.dir = std::move(cur);
    out.name = last.empty() ? "." : last;
    if (links == 0) {
        out.path = given;
    } else {
        out.path = done.empty() ? "." : done;
        // "dir/" names a directory: the writer must find it one.
        if (!follow_last && slash_last && out.path.back() != '/')
            out.path += '/';
    }
    return true;
}

} // namespace plat
