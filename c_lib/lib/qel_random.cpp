// Random data for the library: the 16-digit random value of every message,
// salts, and freshly generated keys. Everything comes straight from the
// operating system's CSPRNG; the library keeps no generator state.
#include <array>
#include <cstring>

#include "base64.h"
#include "platform.h"
#include "qel.h"
#include "qel_random.h"
#include "qel_util.h"

bool get_random_data(unsigned char *buf, std::size_t len) { return plat::secure_random(buf, len); }

bool qel_rand_value_digits(char *out)
{
    // Rejection sampling keeps every digit uniform: bytes 250..255 would
    // favour 0..5, so they are drawn again.
    std::array<unsigned char, 32> pool{};
    qel::checked_wipe_guard guard(pool.data(), pool.size());
    int have = 0;
    std::size_t used = pool.size();
    while (have < QEL_RAND_VAL_SIZE) {
        if (used == pool.size()) {
            if (!get_random_data(pool.data(), pool.size()))
                return false;
            used = 0;
        }
        const unsigned char b = pool[used++];
        if (b < 250)
            out[have++] = static_cast<char>('0' + b % 10);
    }
    out[QEL_RAND_VAL_SIZE] = '\0';
    return true;
}

namespace {

// Default HMAC key length (bytes) per HMAC type when the caller passes 0;
// 0 means the type has none and needs an explicit length.
constexpr std::array<int, 8> default_hmac_key_len = {0, 16, 20, 64, 128, 128, 0, 0};

} // namespace

int qel_key_gen(char *key_base64, int key_len, char *hmac_key_base64, int hmac_key_len,
                int hmac_type)
{
    if (key_len == 0)
        key_len = QEL_DEFAULT_KEY_LEN;
    if (key_len < 1 || key_len > QEL_MAX_GEN_KEY_LEN)
        return QEL_ERROR_INVALID_DATA_FUNCS_GEN_KEYLEN_VALIDFAIL;

    if (hmac_key_len == 0) {
        if (hmac_type < 0 || hmac_type >= static_cast<int>(default_hmac_key_len.size()) ||
            default_hmac_key_len[static_cast<std::size_t>(hmac_type)] == 0)
            return QEL_ERROR_INVALID_DATA_FUNCS_GEN_HMACLEN_VALIDFAIL;
        hmac_key_len = default_hmac_key_len[static_cast<std::size_t>(hmac_type)];
    }
    if (hmac_key_len < 1 || hmac_key_len > QEL_MAX_GEN_HMAC_KEY_LEN)
        return QEL_ERROR_INVALID_DATA_FUNCS_GEN_HMACLEN_VALIDFAIL;
    if (key_base64 == nullptr || hmac_key_base64 == nullptr)
        return QEL_ERROR_INVALID_DATA;

    std::array<unsigned char, QEL_MAX_GEN_KEY_LEN> key{};
    std::array<unsigned char, QEL_MAX_GEN_HMAC_KEY_LEN> hmac_key{};
    qel::checked_wipe_guard key_guard(key.data(), key.size());
    qel::checked_wipe_guard hmac_guard(hmac_key.data(), hmac_key.size());

    if (!get_random_data(key.data(), static_cast<std::size_t>(key_len)) ||
        !get_random_data(hmac_key.data(), static_cast<std::size_t>(hmac_key_len)))
        return QEL_ERROR_UNKNOWN;

    if (b64_encode(key.data(), key_base64, key_len) < key_len)
        return QEL_ERROR_INVALID_DATA_FUNCS_GEN_KEY_ENCODEFAIL;
    if (b64_encode(hmac_key.data(), hmac_key_base64, hmac_key_len) < hmac_key_len)
        return QEL_ERROR_INVALID_DATA_FUNCS_GEN_HMAC_ENCODEFAIL;

    if (key_guard.wipe_now() != 0 || hmac_guard.wipe_now() != 0)
        return QEL_ERROR_ZERO_OUT_DATA;
    return QEL_SUCCESS;
}
