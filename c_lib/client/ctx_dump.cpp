// A message context as a readable block of text (verbose and test mode).
#include <cstring>

#include "log_msg.h"
#include "qel.h"

namespace {
// Swaps a null pointer for the text "<NULL>", so each %s field below always gets a real string
// even when the context has no value for it.
const char *or_null(const char *s) { return s != nullptr ? s : "<NULL>"; }
} // namespace

// Reads every field from the context, turns the digest, HMAC and encryption-mode numbers into
// names, then appends one labelled line per field into buf. Returns 0 on success or the first
// error code met.
int dump_ctx_to_buffer(qel_context *ctx, char *buf, std::size_t buf_size)
{
    // A zero size is refused here because the clamp in add() computes buf_size - 1, which would
    // wrap around for an unsigned zero.
    if (buf == nullptr || buf_size == 0)
        return QEL_ERROR_INVALID_DATA;
    // Zeroing before any other check means every later error return leaves the caller an empty
    // string, never stale text.
    std::memset(buf, 0, buf_size);
    if (ctx == nullptr)
        return QEL_ERROR_CONTEXT_NOT_INITIALIZED;

    const char *rand_val = nullptr, *username = nullptr, *version = nullptr;
    const char *spa_message = nullptr, *nat_access = nullptr, *server_auth = nullptr,
               *enc_data = nullptr, *hmac_data = nullptr, *spa_digest = nullptr,
               *spa_data = nullptr;
    std::int64_t timestamp = 0;
    short msg_type = 0, digest_type = 0, hmac_type = 0, enc_type = 0;
    int enc_mode = 0;
    std::uint32_t client_timeout = 0;

    int res;
    // The || chain stops at the first getter that returns nonzero and passes its code back. Later
    // getters are not called, and nothing has been written yet.
    if ((res = qel_get_rand_value(ctx, &rand_val)) != 0 ||
        (res = qel_get_username(ctx, &username)) != 0 ||
        (res = qel_get_timestamp(ctx, &timestamp)) != 0 ||
        (res = qel_get_version(ctx, &version)) != 0 ||
        (res = qel_get_spa_message_type(ctx, &msg_type)) != 0 ||
        (res = qel_get_spa_message(ctx, &spa_message)) != 0 ||
        (res = qel_get_spa_nat_access(ctx, &nat_access)) != 0 ||
        (res = qel_get_spa_server_auth(ctx, &server_auth)) != 0 ||
        (res = qel_get_spa_client_timeout(ctx, &client_timeout)) != 0 ||
        (res = qel_get_spa_digest_type(ctx, &digest_type)) != 0 ||
        (res = qel_get_spa_hmac_type(ctx, &hmac_type)) != 0 ||
        (res = qel_get_spa_encryption_type(ctx, &enc_type)) != 0 ||
        (res = qel_get_spa_encryption_mode(ctx, &enc_mode)) != 0 ||
        (res = qel_get_encoded_data(ctx, &enc_data)) != 0 ||
        (res = qel_get_spa_hmac(ctx, &hmac_data)) != 0 ||
        (res = qel_get_spa_digest(ctx, &spa_digest)) != 0 ||
        (res = qel_get_spa_data(ctx, &spa_data)) != 0)
        return res;

    // Name buffers are filled before any output, so a bad type number fails the whole dump with
    // its own error code instead of printing a partial block.
    char digest_str[24] = {};
    char enc_mode_str[16] = {};
    char hmac_str[24] = {};
    if (digest_inttostr(digest_type, digest_str, sizeof(digest_str)) != 0)
        return QEL_ERROR_INVALID_DIGEST_TYPE;
    if (enc_mode_inttostr(enc_mode, enc_mode_str, sizeof(enc_mode_str)) != 0)
        return QEL_ERROR_INVALID_ENCRYPTION_TYPE;
    if (hmac_data != nullptr && digest_inttostr(hmac_type, hmac_str, sizeof(hmac_str)) != 0)
        return QEL_ERROR_UNSUPPORTED_HMAC_MODE;

    // used counts the bytes taken so far, and room() gives what is left, never below zero.
    std::size_t used = 0;
    auto room = [&] { return used < buf_size ? buf_size - used : 0; };
    // Advances by the count the append reports, then caps it. For example, with buf_size 64 and
    // used 50, a report of 30 gives 80, which is capped to 63, so room() is 1 from then on.
    auto add = [&](int n) {
        used += static_cast<std::size_t>(n);
        if (used > buf_size - 1)
            used = buf_size - 1; // cut: later lines find no room
    };
    add(append_msg_to_buf(buf + used, room(), "SPA Field Values:\n=================\n"));
    add(append_msg_to_buf(buf + used, room(), "   Random Value: %s\n", or_null(rand_val)));
    add(append_msg_to_buf(buf + used, room(), "       Username: %s\n", or_null(username)));
    // Only the low 32 bits are printed, so 0x100000005 shows as 5.
    add(append_msg_to_buf(buf + used, room(), "      Timestamp: %u\n",
                          static_cast<unsigned>(timestamp & 0xffffffffu)));
    add(append_msg_to_buf(buf + used, room(), "    QEL Version: %s\n", or_null(version)));
    add(append_msg_to_buf(buf + used, room(), "   Message Type: %i (%s)\n", msg_type,
                          msg_type_inttostr(msg_type)));
    add(append_msg_to_buf(buf + used, room(), " Message String: %s\n", or_null(spa_message)));
    add(append_msg_to_buf(buf + used, room(), "     Nat Access: %s\n", or_null(nat_access)));
    add(append_msg_to_buf(buf + used, room(), "    Server Auth: %s\n", or_null(server_auth)));
    add(append_msg_to_buf(buf + used, room(), " Client Timeout: %u\n", client_timeout));
    add(append_msg_to_buf(buf + used, room(), "    Digest Type: %u (%s)\n",
                          static_cast<unsigned>(digest_type), digest_str));
    add(append_msg_to_buf(buf + used, room(), "      HMAC Type: %u (%s)\n",
                          static_cast<unsigned>(hmac_type), hmac_type == 0 ? "None" : hmac_str));
    add(append_msg_to_buf(buf + used, room(), "Encryption Type: %d (%s)\n", enc_type,
                          enc_type_inttostr(enc_type)));
    add(append_msg_to_buf(buf + used, room(), "Encryption Mode: %d (%s)\n", enc_mode,
                          enc_mode_str));
    add(append_msg_to_buf(buf + used, room(), "   Encoded Data: %s\n", or_null(enc_data)));
    add(append_msg_to_buf(buf + used, room(), "SPA Data Digest: %s\n", or_null(spa_digest)));
    add(append_msg_to_buf(buf + used, room(), "           HMAC: %s\n", or_null(hmac_data)));
    add(append_msg_to_buf(buf + used, room(), " Final SPA Data: %s\n", or_null(spa_data)));
    // Success is returned even when lines were cut short, so callers cannot tell from the result
    // whether the text was truncated.
    return 0;
}
