// Small string and number utilities of the message library, shared with the
// knock client, the copy of a text into a context field, and the wipes of
// secret buffers with their guard.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest buffer zero_buf wipes; longer requests are refused with 112.
constexpr int QEL_MAX_ZERO_BUF_LEN = 1500;

// Bounded copy: copies at most size-1 characters and always NUL-terminates
// (size 0 writes nothing). Returns strlen(src); a result >= size means cut.
std::size_t strlcpy(char *dst, const char *src, std::size_t size);

// Bounded append onto the NUL-terminated text in dst (a buffer of size
// bytes). Returns the length it tried to create. When dst holds no NUL in its
// size bytes nothing is written and the result is size + strlen(src).
std::size_t strlcat(char *dst, const char *src, std::size_t size);

// Decimal parse checked against [min, max] (max < 0: no upper bound).
// *status: 0, errno of a failed conversion, 92 below min, 93 above max.
// With exit_on_error == 1 a failure prints "[*] Value %d out of range
// [(%d)-(%d)]\n" on stderr and ends the process with status 1.
int strtol_wrapper(const char *str, int min, int max, int exit_on_error, int *status);

// Wipes len bytes of a secret buffer and reads them back. null/0: 0.
// len above 1500 (taken as unsigned): 112 and nothing written. A byte that
// reads back non-zero: 112. The writes cannot be optimised away.
int zero_buf(void *buf, int len);

// 0 when the first len bytes of a and b are equal, else minus the number of
// differing byte pairs. Never stops early (not at a NUL either); len <= 0
// gives 0. Every digest and HMAC comparison goes through it.
int constant_runtime_cmp(const void *a, const void *b, int len);

// 1 when ip_str is non-null, len is 7..16, each of the first len characters
// is a digit or '.', and exactly three are dots; else 0. Octets unchecked.
int is_valid_ipv4_addr(const char *ip_str, int len);

// 1 when each of the first len (mod 65536) characters is a letter, a digit,
// '+', '/' or '='; len 0 gives 1.
int is_base64(const char *buf, unsigned short len);

// Replaces *field with a copy of val (or null); 0, or 2 when the copy cannot
// be had (the old text is gone then and the field is null).
int store_text(char **field, const char *val);
// Same, copying exactly len characters of val.
int store_text_n(char **field, const char *val, std::size_t len);

namespace qel {

// Wipe of any length (no 1500-byte cap) that the compiler cannot drop.
// Returns 0 when every byte reads back zero, else 112.
int secure_wipe(void *buf, std::size_t len) noexcept;

// The same wipe with a plain read-back that may run a word at a time: 0, or
// 112 when a byte is not zero. The compiler cannot see through the clearing
// call, so the read-back must load every byte without volatile loads. This
// is the wipe on the message path, where it runs several times a message.
int wipe_checked(void *buf, std::size_t len) noexcept;

// The wipe without any read-back, for transient state (digest contexts,
// cipher work blocks) whose wipe has no status to report.
void secure_clear(void *buf, std::size_t len) noexcept;

// Wipes a secret buffer when the scope ends, on every path out, with one of
// the two wipes that read back. Call wipe_now() where the wipe's result must
// reach a status (it disarms the guard); the destructor wipes whatever is
// still armed.
template <int (*Wipe)(void *, std::size_t) noexcept>
class basic_wipe_guard {
public:
    basic_wipe_guard(void *buf, std::size_t len) noexcept : buf_(buf), len_(len) {}
    basic_wipe_guard(const basic_wipe_guard &) = delete;
    basic_wipe_guard &operator=(const basic_wipe_guard &) = delete;
    ~basic_wipe_guard()
    {
        if (buf_)
            (void)Wipe(buf_, len_);
    }

    // Wipes now and returns 0, or 112 when the wipe could not be confirmed.
    int wipe_now() noexcept
    {
        int rv = buf_ ? Wipe(buf_, len_) : 0;
        buf_ = nullptr;
        return rv;
    }
    // Gives up the duty to wipe (the buffer was handed on).
    void release() noexcept { buf_ = nullptr; }

private:
    void *buf_;
    std::size_t len_;
};

// wipe_guard for the knock client's buffers, checked_wipe_guard on the
// message path.
using wipe_guard = basic_wipe_guard<secure_wipe>;
using checked_wipe_guard = basic_wipe_guard<wipe_checked>;

} // namespace qel
