// Files whose contents hold keys or run as the user (the rc file, key files,
// the saved arguments): each is opened once, and that open is what gets
// checked and read. Internal to the knock client library.
#pragma once

#include <array>
#include <cstdio>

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
// it reads, through a private_stream.
class trusted_input {
public:
    enum result {
        opened,      // get() reads the checked file
        open_failed, // nothing was opened; errno tells why, the caller words it
        refused,     // someone else controls it, or it is no regular file: logged
    };

    trusted_input() = default;
    trusted_input(const trusted_input &) = delete;
    trusted_input &operator=(const trusted_input &) = delete;

    // Opens and checks path. A file that others may read is accepted with a
    // warning, given once per file in each dozeri_command call.
    result open(const char *path);
    std::FILE *get() const { return stream_.get(); }
    int close() noexcept { return stream_.close(); }

private:
    private_stream stream_;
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
    // The temporary file at temp, else the writer's own name beside target.
    bool open(const char *target, const char *temp = nullptr)
    {
        return replacing_writer::open(target, temp, buf_.data(), buf_.size());
    }

private:
    std::array<char, KEY_STREAM_BUF_SIZE> buf_{};
};
