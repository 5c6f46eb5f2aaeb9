// Base64 codec, RFC 4648 section 4 alphabet.
#include "base64.h"

#include "qel.h"

#include <array>
#include <cstdint>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks characters outside the alphabet; 6-bit values run from 0 to 63, so 0xFF never collides
// with one.
constexpr std::uint8_t invalid = 0xFF;

// Decoding table for the span '+'..'z' (80 characters), indexed by c - '+'.
constexpr std::array<std::uint8_t, 80> make_decode_table()
{
    std::array<std::uint8_t, 80> t{};
    // All 80 slots start invalid, so characters that lie inside '+'..'z' but outside the alphabet,
    // such as ':' or '[', are rejected.
    for (auto &e : t)
        e = invalid;
    for (std::uint8_t v = 0; v < 64; ++v)
        t[static_cast<unsigned char>(alphabet[v]) - '+'] = v;
    return t;
}
constexpr std::array<std::uint8_t, 80> decode_table = make_decode_table();
static_assert('z' - '+' + 1 == 80);

} // namespace

int b64_encode(const unsigned char *in, char *out, int in_len)
{
    int o = 0;
    int i = 0;
    // Example: "Man" packs to 0x4D616E and emits T, W, F, u.
    for (; in_len - i >= 3; i += 3) {
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o++] = alphabet[(v >> 18) & 63];
        out[o++] = alphabet[(v >> 12) & 63];
        out[o++] = alphabet[(v >> 6) & 63];
        out[o++] = alphabet[v & 63];
    }
    const int rest = in_len - i;
    // One leftover byte gives two characters and "==": "M" becomes "TQ==".
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(in[i]) << 16;
        out[o++] = alphabet[(v >> 18) & 63];
        out[o++] = alphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
        out[o++] = alphabet[(v >> 18) & 63];
        out[o++] = alphabet[(v >> 12) & 63];
        out[o++] = alphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    out[o] = '\0';
    return o;
}

int b64_decode(const char *in, unsigned char *out)
{
    int o = 0;
    std::uint32_t v = 0;
    for (int i = 0;; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '\0' || c == '=')
            break;
        // The range check comes first, so the table index stays within 0..79.
        if (c < '+' || c > 'z' || decode_table[c - '+'] == invalid)
            return -1;
        // Only the low 24 bits matter; older bits shift out harmlessly.
        v = (v << 6) | decode_table[c - '+'];
        // i & 3 is the position within a group of four characters, and after the second, third and
        // fourth character one byte is complete. Example: "TQ" gives v = 19 << 6 | 16 = 0x4D0, and
        // v >> 4 = 0x4D.
        switch (i & 3) {
        case 1: out[o++] = static_cast<unsigned char>(v >> 4); break;
        case 2: out[o++] = static_cast<unsigned char>(v >> 2); break;
        case 3: out[o++] = static_cast<unsigned char>(v); break;
        default: break;
        }
    }
    out[o] = '\0';
    return o;
}

// Changes data in place; text without '=' stays as it is.
void strip_b64_eq(char *data)
{
    for (char *p = data; *p != '\0'; ++p) {
        if (*p == '=') {
            *p = '\0';
            return;
        }
    }
}

int qel_base64_encode(const unsigned char *in, char *out, int in_len)
{
    return b64_encode(in, out, in_len);
}

int qel_base64_decode(const char *in, unsigned char *out) { return b64_decode(in, out); }
