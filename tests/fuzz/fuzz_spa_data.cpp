// Arbitrary text as a received SPA message: with fixed keys and an HMAC
// check, and once without keys followed by a separate decryption.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "qel.h"

namespace {
const char enc_key[] = "fuzz-encryption-key";
const char hmac_key[] = "fuzz-hmac-key";
} // namespace

// The first byte picks the agreed settings so that every mode and HMAC type
// is reached: mode = 1 + (b % 9) (1..9, 9 being out of range), HMAC type =
// (b / 9) % 9 (0..8, 8 being out of range). The rest is the received text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int mode = 1 + data[0] % 9;
    const auto htype = static_cast<short>((data[0] / 9) % 9);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    qel_ctx_t ctx = nullptr;
    if (qel_new_with_data(&ctx, text.c_str(), enc_key, sizeof enc_key - 1, mode, hmac_key,
                          sizeof hmac_key - 1, htype) == QEL_SUCCESS) {
        const char *p = nullptr;
        qel_get_spa_message(ctx, &p);
        qel_get_spa_data(ctx, &p);
        qel_destroy(ctx);
    }

    ctx = nullptr;
    if (qel_new_with_data(&ctx, text.c_str(), nullptr, 0, mode, nullptr, 0, htype) == QEL_SUCCESS) {
        qel_decrypt_spa_data(ctx, enc_key, sizeof enc_key - 1);
        qel_destroy(ctx);
    }
    return 0;
}
