// Files whose contents hold keys or run as the user (the rc file, key files,
// the saved arguments): each is opened once, and that open is what gets
// checked and read. Internal to the knock client library.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "keys.h"
#include "platform.h"

// A stream that carries keys, read or written through a stdio buffer of ours
// that is wiped once the stream is closed (stdio would hand its own back to
// the heap holding the keys).
class private_stream {
public:
    private_stream() = default;
    explicit private_stream(std::FILE *f) noexcept { attach(f); }
    private_stream(const private_stream &) = delete;
    private_stream &operator=(const private_stream &) = delete;
    ~private_stream() { (void)close(); }

    // Takes f (not null) before its first read or write, closing what it
    // held before.
    void attach(std::FILE *f) noexcept;
    std::FILE *get() const { return f_; }
    // Closes the stream and wipes the buffer; fclose's result.
    int close() noexcept;

private:
    std::FILE *f_ = nullptr;
    std::array<char, KEY_STREAM_BUF_SIZE> buf_{};
};

// A file the client reads keys or settings from, checked on the descriptor
// it reads, through a private_stream. No reader takes more of it than
// plat::max_trusted_file_size bytes, whatever its size was at the open.
class trusted_input {
public:
    enum result {
        opened, // the checked file is there to read
        open_failed, // nothing was opened; errno tells why, the caller words it
        refused, // someone else controls it, it is no regular file, or it
        // is larger than any reader takes: logged
    };

    trusted_input() = default;
    trusted_input(const trusted_input &) = delete;
    trusted_input &operator=(const trusted_input &) = delete;

    // Opens and checks path. A file that others may read is accepted with a
    // warning, given once per file in each dozeri_command call.
    result open(const char *path);
    // The same for the file a writer rewrites, in the directory its walk
    // held and never through a link at its name (plat::open_trusted_file);
    // the messages name shown.
    result open(const plat::write_place &place, const char *shown);
    // The stream itself, for a reader that takes one line of a bounded
    // buffer and nothing more.
    std::FILE *get() const { return stream_.get(); }

    // The file's next byte; EOF at its end, on a read error (failed()) and
    // once the file has given more bytes than any reader takes (too_large(),
    // refused in the words of the open). A 0x1A byte that is the file's last
    // is the end-of-file mark that DOS editors append, whether or not a
    // newline comes before it: no byte of any line (eof_mark() tells that it
    // was there). A 0x1A anywhere else is a byte like any other.
    int next_byte();
    // Like fgets over next_byte: at most size - 1 bytes, up to and including
    // a newline, then a NUL. false when nothing was left to read.
    bool read_line(char *buf, std::size_t size);
    // Back to the file's first byte, for a second reading.
    void rewind();
    bool failed() const { return std::ferror(stream_.get()) != 0; }
    // The stamp of the file opened (device, inode, size, modification time).
    bool stamp(plat::file_stamp &out) const { return plat::stamp_of(stream_.get(), out); }
    bool too_large() const { return too_large_; }
    bool eof_mark() const { return eof_mark_; }
    int close() noexcept { return stream_.close(); }

private:
    // The open that opener makes (with the verdict and whether others may
    // read it), judged, path naming it in the messages.
    template <typename Opener>
    result take(Opener opener, const char *path);

    private_stream stream_;
    std::string path_;
    std::uint64_t bytes_read_ = 0;
    bool too_large_ = false;
    bool eof_mark_ = false;
};

// Forgets which files were warned about: the start of a dozeri_command call.
void trusted_files_new_call();

// A file the client writes whole (plat::replacing_writer: the old one stays
// until every byte of the new one is on the disk), through a stdio buffer of
// ours that is wiped once the object goes.
class private_output : public plat::replacing_writer {
public:
    private_output() = default;
    ~private_output();
    // The temporary file named temp_name beside target, else the writer's
    // own name there.
    bool open(const plat::write_place &target, const char *temp_name = nullptr)
    {
        return replacing_writer::open(target, temp_name, buf_.data(), buf_.size());
    }

private:
    std::array<char, KEY_STREAM_BUF_SIZE> buf_{};
};

// How a writer of the client treats what is at its path already.
enum class write_rule {
    replace, // -B, -K: a file or a symbolic link there is replaced (the
    // link goes, what it leads to stays); a directory, a device, a FIFO or
    // a socket refuses the write
    append, // -b: appended to a regular file, or one is made
    private_file, // .dozeri.run: only the user's own regular file with one
    // name is replaced (plat::may_replace_private_file)
    create, // the first rc file: made only where nothing is (its writer
    // tells)
};

// A writer's failure that no errno names: what is at its path is a device,
// a FIFO or a socket.
constexpr int WRITE_NOT_REGULAR = -1;
// The text of a writer's failure: "not a regular file", or the system's
// text of an errno value.
const char *write_error_text(int code);

// Where a writer of the client writes path: every directory on the way is
// walked as the save walks the rc file's path (plat::final_path, which
// holds what it checked), and a symbolic link among them that is neither
// the user's nor root's refuses the write, logged as "Refusing to write
// through LINK: a symbolic link owned by OWNER" (EPERM); then what is at
// the path is judged by the writer's rule, in the directory held. 0 with
// out set, for the writer to write there and nowhere else, else an errno
// value or WRITE_NOT_REGULAR, for the writer's own message.
int place_to_write(const char *path, write_rule rule, plat::write_place &out);
