// Arbitrary text through the Base64 decoder with the buffer size every
// caller uses (text length + 1); a decode that succeeds must re-encode to
// the same characters up to the first '='.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "qel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::size_t n = std::strlen(text.c_str());
    std::vector<unsigned char> out(n + 1);
    const int got = b64_decode(text.c_str(), out.data());
    std::vector<unsigned char> pub(n + 1);
    if (qel_base64_decode(text.c_str(), pub.data()) != got)
        std::abort();
    if (got < 0)
        return 0;

    std::size_t valid = std::strcspn(text.c_str(), "=");
    if (static_cast<std::size_t>(got) != valid * 3 / 4)
        std::abort();
    std::vector<char> again(4 * (static_cast<std::size_t>(got) + 2) / 3 + 8);
    b64_encode(out.data(), again.data(), got);
    strip_b64_eq(again.data());
    // Whole groups re-encode exactly; a last partial group may differ only in
    // its unused low bits, so compare the whole groups.
    const std::size_t whole = (valid / 4) * 4;
    if (std::strncmp(again.data(), text.c_str(), whole) != 0)
        std::abort();
    return 0;
}
