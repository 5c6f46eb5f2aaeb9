// String and number utilities shared by the message library and the knock
// client, the copy of a text into a context field, and the verified wipes of
// secret buffers.
#include "qel_util.h"

#include "qel.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::size_t strlcpy(char *dst, const char *src, std::size_t size)
{
    const std::size_t src_len = std::strlen(src);
    if (size > 0) {
        const std::size_t n = src_len < size - 1 ? src_len : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return src_len;
}

std::size_t strlcat(char *dst, const char *src, std::size_t size)
{
    const std::size_t src_len = std::strlen(src);
    // Bounded scan: a destination without a NUL in its size bytes is left
    // untouched rather than read past its end.
    const void *nul = size ? std::memchr(dst, '\0', size) : nullptr;
    if (nul == nullptr)
        return size + src_len;
    const std::size_t dst_len = static_cast<std::size_t>(static_cast<const char *>(nul) - dst);
    const std::size_t room = size - dst_len - 1;
    const std::size_t n = src_len < room ? src_len : room;
    std::memcpy(dst + dst_len, src, n);
    dst[dst_len + n] = '\0';
    return dst_len + src_len;
}

int strtol_wrapper(const char *str, int min, int max, int exit_on_error, int *status)
{
    int local_status = 0;
    int *st = status ? status : &local_status;

    errno = 0;
    *st = QEL_SUCCESS;

    const long wide = std::strtol(str, nullptr, 10);
    int conv_errno = errno;
    // The value is a 32-bit int whatever the width of long: clamp as strtol
    // itself would for a 32-bit long.
    int val;
    if (wide > INT_MAX) {
        val = INT_MAX;
        conv_errno = ERANGE;
    } else if (wide < INT_MIN) {
        val = INT_MIN;
        conv_errno = ERANGE;
    } else {
        val = static_cast<int>(wide);
    }

    if (conv_errno == ERANGE || (conv_errno != 0 && val == 0)) {
        *st = conv_errno;
        if (exit_on_error == 1) {
            errno = conv_errno;
            std::perror("strtol");
        } else {
            if (val < min)
                *st = QEL_ERROR_INVALID_DATA_UTIL_STRTOL_LT_MIN;
            else if (max >= 0 && val > max)
                *st = QEL_ERROR_INVALID_DATA_UTIL_STRTOL_GT_MAX;
            return val;
        }
    } else if (val < min) {
        *st = QEL_ERROR_INVALID_DATA_UTIL_STRTOL_LT_MIN;
    } else if (max >= 0 && val > max) {
        *st = QEL_ERROR_INVALID_DATA_UTIL_STRTOL_GT_MAX;
    }

    if (*st != QEL_SUCCESS && exit_on_error == 1) {
        std::fprintf(stderr, "[*] Value %d out of range [(%d)-(%d)]\n", val, min, max);
        std::exit(1);
    }
    return val;
}

namespace qel {

namespace {
void zero_bytes(void *buf, std::size_t len) { std::memset(buf, 0, len); }
// Called through a volatile pointer: the compiler cannot know which function
// runs, so it can neither prove the stores dead nor drop them.
void (*volatile const wipe_bytes)(void *, std::size_t) = zero_bytes;

// Only the tests set an observer: it sees each buffer a wipe is given,
// before and after it is cleared. They set it before the code under test
// starts, which orders the store before every wipe of that code, so a
// relaxed load keeps this a plain read on every wipe.
using wipe_observer = void (*)(const void *buf, std::size_t len, bool cleared);
std::atomic<wipe_observer> observer{nullptr};

void clear_observed(void *buf, std::size_t len)
{
    const wipe_observer seen = observer.load(std::memory_order_relaxed);
    if (seen != nullptr)
        seen(buf, len, false);
    wipe_bytes(buf, len);
    if (seen != nullptr)
        seen(buf, len, true);
}
} // namespace

// Declared in the tests' support alone (tests/common/wipe_observer.h), so
// no product code can set an observer.
void set_wipe_observer(wipe_observer fn) noexcept { observer.store(fn, std::memory_order_relaxed); }

void secure_clear(void *buf, std::size_t len) noexcept
{
    if (buf != nullptr && len != 0)
        clear_observed(buf, len);
}

int secure_wipe(void *buf, std::size_t len) noexcept
{
    if (buf == nullptr || len == 0)
        return QEL_SUCCESS;
    clear_observed(buf, len);
    // The read-back goes through volatile loads, which are observable
    // behaviour and so cannot be elided either.
    const volatile unsigned char *p = static_cast<const volatile unsigned char *>(buf);
    unsigned char acc = 0;
    for (std::size_t i = 0; i < len; ++i)
        acc |= p[i];
    return acc == 0 ? QEL_SUCCESS : QEL_ERROR_ZERO_OUT_DATA;
}

int wipe_checked(void *buf, std::size_t len) noexcept
{
    if (buf == nullptr || len == 0)
        return QEL_SUCCESS;
    clear_observed(buf, len);
    const auto *p = static_cast<const unsigned char *>(buf);
    unsigned char acc = 0;
    for (std::size_t i = 0; i < len; ++i)
        acc |= p[i];
    return acc == 0 ? QEL_SUCCESS : QEL_ERROR_ZERO_OUT_DATA;
}

} // namespace qel

int store_text_n(char **field, const char *val, std::size_t len)
{
    std::free(*field);
    *field = nullptr;
    if (val == nullptr)
        return QEL_SUCCESS;
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr)
        return QEL_ERROR_OUT_OF_MEMORY;
    std::memcpy(copy, val, len);
    copy[len] = '\0';
    *field = copy;
    return QEL_SUCCESS;
}

int store_text(char **field, const char *val)
{
    return store_text_n(field, val, val ? std::strlen(val) : 0);
}

int zero_buf(void *buf, int len)
{
    if (buf == nullptr || len == 0)
        return QEL_SUCCESS;
    if (static_cast<unsigned>(len) > static_cast<unsigned>(QEL_MAX_ZERO_BUF_LEN))
        return QEL_ERROR_ZERO_OUT_DATA;
    return qel::secure_wipe(buf, static_cast<std::size_t>(len));
}

int constant_runtime_cmp(const void *a, const void *b, int len)
{
    if (len <= 0)
        return 0;
    const unsigned char *pa = static_cast<const unsigned char *>(a);
    const unsigned char *pb = static_cast<const unsigned char *>(b);
    int differing = 0;
    for (int i = 0; i < len; ++i) {
        // (x + 255) >> 8 is 1 for any non-zero byte x and 0 for zero: no
        // data-dependent branch.
        const unsigned x = static_cast<unsigned>(pa[i] ^ pb[i]);
        differing += static_cast<int>((x + 0xFFu) >> 8);
    }
    return -differing;
}

int is_valid_ipv4_addr(const char *ip_str, int len)
{
    if (ip_str == nullptr || len < 7 || len > 16)
        return 0;
    int dots = 0;
    for (int i = 0; i < len; ++i) {
        const char c = ip_str[i];
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return 0; // covers a NUL inside the length
    }
    return dots == 3 ? 1 : 0;
}

int is_base64(const char *buf, unsigned short len)
{
    for (unsigned i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(buf[i]);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok)
            return 0;
    }
    return 1;
}
