// libgcrypt and the Windows base64 codec as the independent oracle of the
// Windows test build, where no OpenSSL exists for the target.
#pragma once

#include <gcrypt.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace oracle_win {

// libgcrypt refuses every call until its version check has run once.
inline void init()
{
    static const bool done = [] {
        if (gcry_check_version(nullptr) == nullptr)
            throw std::runtime_error("libgcrypt version check failed");
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)done;
}

inline void check(gcry_error_t e, const char *what)
{
    if (e != 0)
        throw std::runtime_error(std::string(what) + ": " + gcry_strerror(e));
}

// Standard padded base64 (crypt32), no line breaks.
std::string base64(const unsigned char *data, std::size_t len);
// Decodes padded base64; empty on malformed text.
std::vector<unsigned char> unbase64(const std::string &text);

} // namespace oracle_win
