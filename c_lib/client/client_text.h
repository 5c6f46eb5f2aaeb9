// Small text helpers of the knock client that the C library does not offer
// everywhere alike.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace client_text {

constexpr unsigned char ascii_lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Compares at most n characters without regard to ASCII letter case;
// <0, 0, >0 like strncmp.
inline int ncasecmp(const char *a, const char *b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char ca = ascii_lower(static_cast<unsigned char>(a[i]));
        unsigned char cb = ascii_lower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == '\0')
            return 0;
    }
    return 0;
}

inline bool iequals(const char *a, const char *b)
{
    return ncasecmp(a, b, static_cast<std::size_t>(-1)) == 0;
}

inline bool starts_with_nocase(const char *s, const char *prefix)
{
    return ncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

// A decimal number and nothing else: an optional sign, then one or more
// digits. strtol alone reads "62x" as 62 and "ten" as 0.
inline bool is_decimal(const char *s)
{
    if (*s == '+' || *s == '-')
        ++s;
    if (*s == '\0')
        return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// An IPv4 address a packet can carry: exactly four dot-separated parts of
// one to three digits, none above 255.
inline bool is_dotted_quad(const char *s)
{
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *s++ != '.')
            return false;
        int digits = 0;
        int value = 0;
        for (; *s >= '0' && *s <= '9'; ++s) {
            if (++digits > 3)
                return false;
            value = value * 10 + (*s - '0');
        }
        if (digits == 0 || value > 255)
            return false;
    }
    return *s == '\0';
}

// A heap copy for the owned texts of the options (released with free()),
// or nullptr when memory runs out.
inline char *dup_text(const char *s)
{
    std::size_t len = std::strlen(s) + 1;
    auto *p = static_cast<char *>(std::malloc(len));
    if (p != nullptr)
        std::memcpy(p, s, len);
    return p;
}

} // namespace client_text
