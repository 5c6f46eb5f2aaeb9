// Byte-order loads/stores and rotations shared by the cipher and digests.
#pragma once

#include <cstdint>

namespace qel::bytes {

// Masking keeps both shift counts below 32, so n = 0 (or 32) returns x instead of shifting by the
// full width, which is undefined. Example: rotl32(0x80000001, 1) is 0x00000003.
constexpr std::uint32_t rotl32(std::uint32_t x, unsigned n)
{
    return (x << (n & 31)) | (x >> ((32 - n) & 31));
}
constexpr std::uint32_t rotr32(std::uint32_t x, unsigned n)
{
    return (x >> (n & 31)) | (x << ((32 - n) & 31));
}
constexpr std::uint64_t rotl64(std::uint64_t x, unsigned n)
{
    // The same masking at 64 bits; rotr64 mirrors it.
    return (x << (n & 63)) | (x >> ((64 - n) & 63));
}
constexpr std::uint64_t rotr64(std::uint64_t x, unsigned n)
{
    return (x >> (n & 63)) | (x << ((64 - n) & 63));
}

// p must point to at least four readable bytes. p[0] is the least significant, so bytes 01 02 03
// 04 load as 0x04030201.
inline std::uint32_t load_le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline void store_le32(unsigned char *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
// p[0] is the most significant, so the same bytes load as 0x01020304.
inline std::uint32_t load_be32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
inline void store_be32(unsigned char *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
// The first four bytes form the low word, as in little-endian order.
inline std::uint64_t load_le64(const unsigned char *p)
{
    return std::uint64_t(load_le32(p)) | (std::uint64_t(load_le32(p + 4)) << 32);
}
inline void store_le64(unsigned char *p, std::uint64_t v)
{
    store_le32(p, std::uint32_t(v));
    store_le32(p + 4, std::uint32_t(v >> 32));
}
inline std::uint64_t load_be64(const unsigned char *p)
{
    // Here the first four bytes form the high word.
    return (std::uint64_t(load_be32(p)) << 32) | std::uint64_t(load_be32(p + 4));
}
inline void store_be64(unsigned char *p, std::uint64_t v)
{
    store_be32(p, std::uint32_t(v >> 32));
    store_be32(p + 4, std::uint32_t(v));
}

} // namespace qel::bytes
