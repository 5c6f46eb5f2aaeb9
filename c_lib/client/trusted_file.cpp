/*
 * Opens key and settings files so that the checks and the reads act on one open stream, and
 * decides where writers may write. Each trusted_input::open passes an opener to take. take resets
 * the per-file state, has judge accept the verdict or log why not, and attaches an accepted stream
 * to a private_stream, whose own buffer close wipes. Reads go through next_byte, which read_line
 * and rewind build on. warned_files is shared across opens until trusted_files_new_call clears it.
 */
#include "trusted_file.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "client_config.h"
#include "log_msg.h"
#include "platform.h"
#include "qel_util.h"

namespace {

// Calls are one at a time (the knock client's state is process-wide).
std::set<std::string> &warned_files()
{
    static std::set<std::string> files;
    return files;
}

void log_refused(const char *file, plat::file_trust verdict)
{
    log_msg(LOG_VERBOSITY_ERROR, "[*] Refusing to use %s: %s.", file,
            plat::file_trust_reason(verdict));
}

// 1 when verdict lets the file be read, else 0 after logging why not.
int judge(const char *file, plat::file_trust verdict, bool readable_by_others)
{
    if (verdict == plat::file_trust::trusted) {
        // insert(...).second is true only the first time a name goes in, so a second open of the
        // same path in one call is accepted without a second warning.
        if (readable_by_others && warned_files().insert(file).second)
            log_msg(LOG_VERBOSITY_WARNING, "[-] Warning: %s is readable by other users.", file);
        return 1;
    }
    if (verdict == plat::file_trust::unknown)
        log_msg(LOG_VERBOSITY_ERROR, "[*] Refusing to use %s: cannot check it: %s.", file,
                std::strerror(errno));
    else
        log_refused(file, verdict);
    return 0;
}

} // namespace

void trusted_files_new_call() { warned_files().clear(); }

void private_stream::attach(std::FILE *f) noexcept
{
    (void)close();
    f_ = f;
    // setvbuf is only valid before the stream's first read or write, which is why attach must come
    // before any I/O. Full buffering in buf_ keeps the file's bytes in memory that close wipes.
    std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size());
}

int private_stream::close() noexcept
{
    int rv = 0;
    if (f_ != nullptr) {
        rv = std::fclose(f_);
        f_ = nullptr;
    }
    qel::secure_clear(buf_.data(), buf_.size());
    return rv;
}

trusted_input::result trusted_input::open(const char *path)
{
    return take(
        [path](plat::file_trust *verdict, bool *readable_by_others) {
            return plat::open_trusted_file(path, verdict, readable_by_others);
        },
        path);
}

trusted_input::result trusted_input::open(const plat::write_place &place, const char *shown)
{
    return take(
        [&place](plat::file_trust *verdict, bool *readable_by_others) {
            return plat::open_trusted_file(place, verdict, readable_by_others);
        },
        shown);
}

template <typename Opener>
trusted_input::result trusted_input::take(Opener opener, const char *path)
{
    (void)stream_.close();
    path_ = path;
    bytes_read_ = 0;
    too_large_ = false;
    eof_mark_ = false;
    bool readable_by_others = false;
    // Starts as open_failed, so an opener that leaves it unset counts as a failed open, and
    // nothing is logged.
    plat::file_trust verdict = plat::file_trust::open_failed;
    std::FILE *f = opener(&verdict, &readable_by_others);
    if (verdict == plat::file_trust::open_failed)
        return open_failed;
    if (judge(path, verdict, readable_by_others) == 0) {
        if (f != nullptr)
            std::fclose(f);
        return refused;
    }
    // Before the first read: the stream's own buffer never sees the file.
    stream_.attach(f);
    return opened;
}

int trusted_input::next_byte()
{
    std::FILE *f = stream_.get();
    // too_large_ is reset only by take, not by rewind, so once the limit is hit, every later call
    // returns EOF.
    if (too_large_)
        return EOF;
    const int c = std::getc(f);
    if (c == EOF)
        return EOF;
    // Counted as read, not as sized at the open: the file may grow meanwhile.
    if (++bytes_read_ > plat::max_trusted_file_size) {
        too_large_ = true;
        log_refused(path_.c_str(), plat::file_trust::too_large);
        return EOF;
    }
    if (c != 0x1A)
        return c;
    // One byte of lookahead decides whether 0x1A is the last byte. A read error here leaves
    // eof_mark_ false and shows in failed(). The looked-ahead byte is counted only when it is read
    // back.
    const int after = std::getc(f);
    if (after == EOF) {
        eof_mark_ = std::ferror(f) == 0;
        return EOF;
    }
    std::ungetc(after, f);
    return c;
}

bool trusted_input::read_line(char *buf, std::size_t size)
{
    std::size_t n = 0;
    // n + 1 < size keeps room for the NUL. With size 1 only a NUL is stored and the result is
    // false; with size 0 nothing is written.
    while (n + 1 < size) {
        const int c = next_byte();
        if (c == EOF)
            break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (size > 0)
        buf[n] = '\0';
    return n > 0;
}

void trusted_input::rewind()
{
    std::rewind(stream_.get());
    bytes_read_ = 0;
    eof_mark_ = false;
}

private_output::~private_output()
{
    // The stream goes before its buffer is wiped.
    abandon();
    qel::secure_clear(buf_.data(), buf_.size());
}

const char *write_error_text(int code)
{
    return code == WRITE_NOT_REGULAR ? "not a regular file" : std::strerror(code);
}

int place_to_write(const char *path, write_rule rule, plat::write_place &out)
{
    plat::foreign_link foreign;
    if (!plat::final_path(path, out, &foreign, false)) {
        // A failure with errno 0 still returns nonzero (ENOENT), so callers may treat only 0 as
        // success.
        const int err = errno != 0 ? errno : ENOENT;
        if (!foreign.path.empty())
            log_msg(LOG_VERBOSITY_ERROR,
                    "Refusing to write through %s: a symbolic link owned by %s",
                    foreign.path.c_str(), foreign.owner.c_str());
        return err;
    }
    if (rule == write_rule::private_file)
        return plat::may_replace_private_file(out) ? 0 : errno;
    if (rule == write_rule::create)
        return 0;
    switch (plat::kind_at(out)) {
    case plat::path_kind::nothing:
    case plat::path_kind::regular: return 0;
    // Example: a symbolic link at the name is accepted for replace but gives ELOOP for append.
    case plat::path_kind::link: return rule == write_rule::replace ? 0 : ELOOP;
    case plat::path_kind::directory: return EISDIR;
    case plat::path_kind::other: return WRITE_NOT_REGULAR;
    case plat::path_kind::unknown: break;
    }
    return errno != 0 ? errno : EIO;
}
