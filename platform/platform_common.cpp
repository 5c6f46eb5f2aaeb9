// The parts of the platform layer that read the same on every system, built
// on the per-system pieces of platform_impl.h.
#include "platform_impl.h"

#include <atomic>
#include <cerrno>

namespace plat {

namespace detail {
namespace {
std::atomic<bool> console_disabled{false};
} // namespace

bool console_is_disabled() { return console_disabled.load(); }

void edit_line(char c, char *buf, std::size_t &n, std::size_t size)
{
    if (c == 0x7f || c == '\b') {
        if (n > 0)
            --n;
    } else if (c == 21) {
        n = 0;
    } else if (n + 1 < size) {
        buf[n++] = c;
    }
}
} // namespace detail

// ---- environment and paths ----------------------------------------------

std::string join_path(const std::string &dir, const std::string &name)
{
    if (dir.empty())
        return name;
    std::string out = dir;
    char last = out.back();
    if (last != path_separator && last != '/')
        out += path_separator;
    out += name;
    return out;
}

// ---- console ------------------------------------------------------------

void disable_console() { detail::console_disabled.store(true); }

int read_console_noecho(const char *prompt, char *buf, std::size_t size)
{
    if (buf == nullptr || size == 0)
        return -1;
    buf[0] = '\0';
    if (detail::console_is_disabled())
        return -1;
    return detail::read_console_line(prompt, buf, size);
}

// ---- child process ------------------------------------------------------

bool run_capture(const std::vector<std::string> &argv, std::string &out, std::size_t max_out,
                 int timeout_ms, int *exit_status)
{
    out.clear();
    if (exit_status != nullptr)
        *exit_status = -1;
    if (argv.empty())
        return false;
    return detail::run_child(argv, out, max_out, timeout_ms, exit_status);
}

void detail::keep_output(std::string &out, const char *chunk, std::size_t got, std::size_t max_out)
{
    const std::size_t room = out.size() < max_out ? max_out - out.size() : 0;
    out.append(chunk, got < room ? got : room);
}

// ---- sockets ------------------------------------------------------------

long send_all(socket_t s, const void *buf, std::size_t len)
{
    const char *p = static_cast<const char *>(buf);
    std::size_t done = 0;
    while (done < len) {
        long n = detail::send_once(s, p + done, len - done);
        if (n <= 0)
            return -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

long recv_timeout(socket_t s, void *buf, std::size_t len, int timeout_ms)
{
    int w = detail::wait_socket(s, false, timeout_ms);
    if (w == 0)
        return -2;
    if (w < 0)
        return -1;
    return detail::recv_once(s, static_cast<char *>(buf), len);
}

int connect_timeout(socket_t s, const sockaddr *addr, socklen_t addrlen, int timeout_ms)
{
    if (!detail::set_blocking(s, false))
        return last_socket_error();
    int rc = ::connect(s, addr, addrlen);
    int err = 0;
    if (rc != 0) {
        err = last_socket_error();
        if (detail::connect_pending(err)) {
            int w = detail::wait_socket(s, true, timeout_ms);
            if (w == 0) {
                err = timeout_error();
            } else if (w < 0) {
                err = last_socket_error();
            } else {
                int so = 0;
                socklen_t sl = sizeof(so);
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&so), &sl) != 0)
                    err = last_socket_error();
                else
                    err = so;
            }
        }
    }
    detail::set_blocking(s, true);
    return err;
}

// ---- files the client trusts ----------------------------------------------

const char *file_trust_reason(file_trust verdict)
{
    switch (verdict) {
    case file_trust::not_regular: return "it is not a regular file";
    case file_trust::foreign_owner: return "it is owned by another user";
    case file_trust::shared_write: return "its group or other users can write to it";
    case file_trust::too_large:
        // The text names the bound.
        static_assert(max_trusted_file_size == 4 * 1024 * 1024);
        return "it is larger than 4 MiB";
    case file_trust::unknown: return "cannot check it";
    case file_trust::trusted:
    case file_trust::open_failed: break;
    }
    return "";
}

namespace {

// The check and the stream of a file just opened to read: what was checked
// is what gets read, never a name looked up again.
std::FILE *trusted_stream(int fd, file_trust *verdict, bool *readable_by_others)
{
    if (readable_by_others != nullptr)
        *readable_by_others = false;
    if (fd < 0) {
        *verdict = file_trust::open_failed;
        return nullptr;
    }
    *verdict = detail::check_trusted_fd(fd, readable_by_others);
    std::FILE *f = nullptr;
    if (*verdict == file_trust::trusted) {
        f = detail::stream_of(fd, "rb");
        if (f == nullptr)
            *verdict = file_trust::unknown;
    }
    if (f == nullptr) {
        const int saved = errno;
        detail::close_fd(fd);
        errno = saved;
    }
    return f;
}

} // namespace

std::FILE *open_trusted_file(const char *path, file_trust *verdict, bool *readable_by_others)
{
    return trusted_stream(detail::open_to_read(path), verdict, readable_by_others);
}

std::FILE *open_trusted_file(const write_place &place, file_trust *verdict,
                             bool *readable_by_others)
{
    return trusted_stream(detail::open_to_read_at(place.dir, place.name.c_str()), verdict,
                          readable_by_others);
}

// ---- files the client writes -------------------------------------------

held_dir &held_dir::operator=(held_dir &&o) noexcept
{
    if (this != &o) {
        reset(o.fd_, std::move(o.text_));
        o.fd_ = -1;
    }
    return *this;
}

void held_dir::reset(int fd, std::string text)
{
    if (fd_ >= 0 && fd_ != fd)
        detail::close_fd(fd_);
    fd_ = fd;
    text_ = std::move(text);
}

bool held_dir::copy_to(held_dir &out) const
{
    if (fd_ < 0) {
        out.reset(-1, text_);
        return true;
    }
    const int fd = detail::dup_dir(fd_);
    if (fd < 0)
        return false;
    out.reset(fd, text_);
    return true;
}

namespace {

// A name in the target's directory that nothing else picks: a random part,
// and a fixed length whatever the target's own name, so that a name as long
// as the system allows can still be written. Empty when the random source
// fails.
std::string name_beside()
{
    unsigned char r[8] = {};
    if (!secure_random(r, sizeof(r)))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string name = ".dozeri-";
    for (unsigned char c : r) {
        name += hex[c >> 4];
        name += hex[c & 15];
    }
    return name + ".tmp";
}

// The stops are caught from before a writer's first step to after its last
// (never from inside one: see use_stops).
void use_stops_for(bool &used)
{
    if (!used)
        detail::use_stops(detail::files_user);
    used = true;
}

void leave_stops_for(bool &used)
{
    if (used)
        detail::leave_stops(detail::files_user);
    used = false;
}

} // namespace

bool replacing_writer::open(const write_place &target, const char *temp_name, char *buf,
                            std::size_t size)
{
    abandon();
    made_ = {};
    const std::string name = temp_name != nullptr ? std::string(temp_name) : name_beside();
    if (name.empty()) {
        errno = EIO;
        return false;
    }
    // The directory stays held until the slot has left the list: a stop
    // never removes through a descriptor number that has gone to another
    // file meanwhile.
    if (!target.dir.copy_to(dir_))
        return false;
    name_ = target.name;
    const std::string native = detail::native_name(dir_, name);
    use_stops_for(stops_used_);
    int err = 0;
    {
        // Created and entered in the list of files in flight as one step: no
        // stop in between leaves it behind unlisted (a stop that began
        // before the step waits for its end; once one that ends the process
        // has begun, nothing new is made). The stream is the one of the
        // exclusive create itself: nothing put at the name in between is
        // written through.
        detail::stops_held held;
        const int fd = held.process_ending() ? -1 : detail::create_exclusive(dir_, name.c_str());
        if (fd < 0) {
            err = held.process_ending() ? EINTR : errno;
        } else if (!detail::stamp_of_fd(fd, made_)) {
            err = errno;
            detail::close_fd(fd);
            // Not known to be the one made: the name may be another's by
            // now, so it is left as it is.
        } else if ((slot_ = detail::track_temp(dir_.fd(), native.c_str(), made_)) < 0 ||
                   (f_ = detail::stream_of(fd, "wb")) == nullptr) {
            err = errno;
            detail::close_fd(fd);
            (void)detail::remove_if_same(dir_.fd(), native.c_str(), made_);
            (void)detail::untrack(slot_);
            slot_ = -1;
        }
        if (err != 0)
            dir_.reset();
    }
    if (err != 0) {
        leave_stops_for(stops_used_);
        errno = err;
        return false;
    }
    temp_ = name;
    if (buf != nullptr && size > 0)
        std::setvbuf(f_, buf, _IOFBF, size);
    return true;
}

bool replacing_writer::finish()
{
    if (f_ == nullptr) {
        if (!temp_.empty())
            return true; // finished before
        errno = EBADF;
        return false;
    }
    // A write that failed earlier (the file-size limit, a full disk) left
    // its errno and the stream's error flag; a flush that fails sets its own.
    bool ok = std::fflush(f_) == 0 && std::ferror(f_) == 0 && detail::sync_to_disk(f_);
    int err = errno;
    if (std::fclose(f_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    f_ = nullptr;
    if (ok && detail::undone(slot_)) {
        ok = false;
        err = EINTR;
    }
    if (ok)
        return true;
    errno = err != 0 ? err : EIO;
    abandon(); // keeps errno
    return false;
}

bool replacing_writer::commit(bool replace)
{
    if (!finish())
        return false;
    bool done = false;
    {
        // The last look and the rename as one step: a stop either undid the
        // write before it, and nothing is renamed, or comes after the file
        // took its place.
        detail::stops_held held;
        if (detail::undone(slot_)) {
            errno = EINTR;
        } else if (detail::move_into_place(dir_, temp_.c_str(), name_.c_str(), replace)) {
            (void)detail::untrack(slot_);
            slot_ = -1;
            temp_.clear();
            dir_.reset();
            done = true;
        }
    }
    if (!done) {
        abandon(); // keeps errno
        return false;
    }
    leave_stops_for(stops_used_);
    return true;
}

void replacing_writer::abandon()
{
    const int saved = errno;
    if (f_ != nullptr)
        std::fclose(f_);
    f_ = nullptr;
    if (!temp_.empty() || slot_ >= 0) {
        detail::stops_held held;
        // Only the file this object made, and only when no stop took it
        // away already: another writer may have made one of the same name
        // since.
        if (!temp_.empty() && !detail::undone(slot_))
            (void)detail::remove_if_same(dir_.fd(), detail::native_name(dir_, temp_).c_str(),
                                         made_);
        (void)detail::untrack(slot_);
        slot_ = -1;
        dir_.reset();
    }
    temp_.clear();
    leave_stops_for(stops_used_);
    errno = saved;
}

bool private_appender::open(const write_place &place)
{
    if (fd_ >= 0) {
        errno = EINVAL;
        return false;
    }
    if (!place.dir.copy_to(dir_))
        return false;
    use_stops_for(stops_used_);
    const std::string native = detail::native_name(dir_, place.name);
    int refused = 0;
    {
        // No change before the file is known to be ours.
        detail::stops_held held;
        bool created = false;
        const int fd =
            held.process_ending() ? -1 : detail::open_to_append(dir_, place.name.c_str(), &created);
        if (fd < 0) {
            refused = held.process_ending() ? EINTR : errno;
        } else {
            long long size = 0;
            file_stamp made{};
            refused = detail::check_private_fd(fd, &size);
            const bool stamped = refused == 0 && detail::stamp_of_fd(fd, made);
            if (refused == 0 && !stamped)
                refused = errno;
            // An existing file keeps its old mode on open: narrow it as well.
            if (refused == 0 && !detail::make_owner_only(fd, dir_, place.name.c_str()))
                refused = errno;
            int slot = -1;
            if (refused == 0 && (slot = detail::track_append(dir_.fd(), native.c_str(), made, fd,
                                                             size, created)) < 0)
                refused = errno;
            if (refused != 0) {
                (void)detail::untrack(slot);
                detail::close_fd(fd);
                // A refused file is left as it was; only one that this open
                // made goes again.
                if (created && stamped)
                    (void)detail::remove_if_same(dir_.fd(), native.c_str(), made);
            } else {
                fd_ = fd;
                name_ = native;
                old_size_ = size;
                wrote_ = -1;
                created_ = created;
                made_ = made;
                slot_ = slot;
            }
        }
    }
    if (refused != 0) {
        dir_.reset();
        leave_stops_for(stops_used_);
        errno = refused;
        return false;
    }
    return true;
}

private_appender::~private_appender()
{
    if (fd_ >= 0)
        take_back();
}

bool private_appender::write(const char *line, std::size_t len)
{
    if (fd_ < 0 || wrote_ >= 0) {
        errno = fd_ < 0 ? EBADF : EINVAL;
        return false;
    }
    long long n = -1;
    int err = 0;
    {
        // The write and its record as one step: a stop on another thread
        // waits for both rather than take back a count it does not know; one
        // on this thread still comes at once, and takes back the line's
        // length at most while the count is not recorded. A stop that undid
        // the append before, whose handler let the process go on, leaves
        // nothing to write; one that came just before the write found
        // nothing to take back, and what the write put there is taken back
        // below.
        detail::stops_wait wait;
        if (wait.process_ending() || detail::undone(slot_)) {
            err = EINTR;
        } else {
            detail::record_line(slot_, static_cast<long long>(len));
            n = detail::write_fd(fd_, line, len);
            err = errno;
            detail::record_written(slot_, n < 0 ? 0 : n);
        }
    }
    wrote_ = n < 0 ? 0 : n;
    if (n >= 0 && static_cast<std::size_t>(n) == len && !detail::undone(slot_))
        return true;
    if (n >= 0)
        err = static_cast<std::size_t>(n) == len ? EINTR : detail::short_write_error(fd_);
    take_back();
    errno = err;
    return false;
}

void private_appender::take_back()
{
    {
        detail::stops_held held;
        // A stop that undid the slot has taken back what was written, if it
        // found the write there; else it is taken back here, by the same
        // rule.
        if (detail::untrack_append(slot_))
            (void)detail::take_back_append(dir_.fd(), name_.c_str(), made_, fd_, old_size_,
                                           created_, -1, wrote_ < 0 ? 0 : wrote_);
        slot_ = -1;
        detail::close_fd(fd_);
        fd_ = -1;
        dir_.reset();
    }
    leave_stops_for(stops_used_);
}

bool private_appender::commit()
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    bool closed = false;
    int err = 0;
    {
        detail::stops_held held;
        if (!detail::undone(slot_)) {
            (void)detail::untrack(slot_);
            slot_ = -1;
            closed = detail::close_fd(fd_);
            err = errno;
            fd_ = -1;
            dir_.reset();
        }
    }
    if (fd_ >= 0) {
        take_back();
        errno = EINTR;
        return false;
    }
    leave_stops_for(stops_used_);
    errno = err;
    return closed;
}

} // namespace plat
