// Arbitrary text as a decrypted SPA plaintext, straight into the decoder:
// reaches the digest split and the nine field parsers that a received text
// only reaches with the right keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qel.h"
#include "qel_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size >= QEL_MAX_SPA_DATA_SIZE)
        return 0;
    qel_ctx_t ctx = nullptr;
    if (qel_new(&ctx) != QEL_SUCCESS)
        return 0;
    std::free(ctx->encoded_data);
    ctx->encoded_data = static_cast<char *>(std::calloc(size + 1, 1));
    std::memcpy(ctx->encoded_data, data, size);
    ctx->encoded_data_len = static_cast<int>(size);
    if (qel_decode_spa_data(ctx) == QEL_SUCCESS) {
        // A decoded context must encode again.
        const char *msg = nullptr;
        qel_get_spa_message(ctx, &msg);
        if (msg == nullptr)
            std::abort();
    }
    qel_destroy(ctx);
    return 0;
}
