/*
 * Encodes and decodes standard base64 through crypt32. Each function calls the API twice: first
 * with no buffer to learn the size, then to fill it.
 */
#include "gcrypt_init.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>

namespace oracle_win {

std::string base64(const unsigned char *data, std::size_t len)
{
    if (len == 0)
        return {};
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD n = 0;
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(len), flags, nullptr, &n))
        throw std::runtime_error("CryptBinaryToStringA failed");
    // The first count includes the terminating NUL.
    std::string out(n, '\0');
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(len), flags, out.data(), &n))
        throw std::runtime_error("CryptBinaryToStringA failed");
    out.resize(n); // the second call's count leaves out the terminating NUL
    // Removes any trailing NUL, CR or LF left by the API.
    while (!out.empty() && (out.back() == '\0' || out.back() == '\r' || out.back() == '\n'))
        out.pop_back();
    return out;
}

std::vector<unsigned char> unbase64(const std::string &text)
{
    if (text.empty())
        return {};
    DWORD n = 0;
    // Malformed text yields an empty result instead of an exception, whereas encoding throws.
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &n, nullptr, nullptr))
        return {};
    std::vector<unsigned char> out(n);
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              out.data(), &n, nullptr, nullptr))
        return {};
    // The second call sets n to the number of bytes actually decoded.
    out.resize(n);
    return out;
}

} // namespace oracle_win
