// Status texts of the message library. The knock client prints them to the
// user word for word, so they are fixed data indexed by code.
#include "qel.h"

#include <array>
#include <string_view>

namespace {

// Indexed directly by status code, so entry i is the text for code i and the size 114 covers codes
// 0 through 113. A new code has to be appended with the size raised to match, because std::array
// value-initializes any entries left without an initializer to nullptr, and qel_errstr would then
// hand back a null pointer. Entries 5 to 93 repeat the constant's name after a shared prefix, so
// the printed text shows the exact check that failed.
constexpr std::array<const char *, 114> status_texts = {
    "Success", // 0
    "QEL Context is not initialized", // 1
    "Unable to allocate memory", // 2
    "Read/write bytes mismatch", // 3
    "Args contain invalid data", // 4
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_CLIENT_TIMEOUT_NEGATIVE", // 5
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_MSGLEN_VALIDFAIL", // 6
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_NON_ASCII", // 7
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_LT_MIN_FIELDS", // 8
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_GT_MAX_FIELDS", // 9
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_WRONG_NUM_FIELDS", // 10
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_ENC_MSG_LEN_MT_T_SIZE", // 11
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_RAND_MISSING", // 12
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_USERNAME_MISSING", // 13
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_USERNAME_TOOBIG", // 14
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_USERNAME_DECODEFAIL", // 15
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_USERNAME_VALIDFAIL", // 16
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_TIMESTAMP_MISSING", // 17
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_TIMESTAMP_TOOBIG", // 18
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_TIMESTAMP_DECODEFAIL", // 19
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_VERSION_MISSING", // 20
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_VERSION_TOOBIG", // 21
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_MSGTYPE_MISSING", // 22
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_MSGTYPE_TOOBIG", // 23
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_MSGTYPE_DECODEFAIL", // 24
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_MISSING", // 25
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_TOOBIG", // 26
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_DECODEFAIL", // 27
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_VALIDFAIL", // 28
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_ACCESS_VALIDFAIL", // 29
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_MISSING", // 30
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_TOOBIG", // 31
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_DECODEFAIL", // 32
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_VALIDFAIL", // 33
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_SRVAUTH_MISSING", // 34
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_SRVAUTH_DECODEFAIL", // 35
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_SPA_EXTRA_TOOBIG", // 36
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_EXTRA_TOOBIG", // 37
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_EXTRA_DECODEFAIL", // 38
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_MISSING", // 39
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_TOOBIG", // 40
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_VALIDFAIL", // 41
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_DECODEFAIL", // 42
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCODE_MESSAGE_TOOBIG", // 43
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCODE_MSGLEN_VALIDFAIL", // 44
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCODE_DIGEST_VALIDFAIL", // 45
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCODE_DIGEST_TOOBIG", // 46
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCODE_NOTBASE64", // 47
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_MSGLEN_VALIDFAIL", // 48
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_DIGESTLEN_VALIDFAIL", // 49
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_PTLEN_VALIDFAIL", // 50
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_RESULT_MSGLEN_VALIDFAIL", // 51
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_CIPHERLEN_DECODEFAIL", // 52
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_CIPHERLEN_VALIDFAIL", // 53
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_DECRYPTED_MESSAGE_MISSING", // 54
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_DECRYPTED_MSGLEN_VALIDFAIL", // 55
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_MESSAGE_VALIDFAIL", // 56
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_DIGEST_VALIDFAIL", // 57
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_MSGLEN_VALIDFAIL", // 58
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_RESULT_MSGLEN_VALIDFAIL", // 59
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_CIPHER_DECODEFAIL", // 60
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_ENCODEDMSG_NULL", // 61
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_ENCODEDMSGLEN_VALIDFAIL", // 62
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_TYPE_VALIDFAIL", // 63
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_MODE_VALIDFAIL", // 64
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_ENCRYPT_TYPE_UNKNOWN", // 65
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_FUNCS_NEW_ENCMSG_MISSING", // 66
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_FUNCS_NEW_MSGLEN_VALIDFAIL", // 67
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_FUNCS_GEN_KEYLEN_VALIDFAIL", // 68
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_FUNCS_GEN_HMACLEN_VALIDFAIL", // 69
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_FUNCS_GEN_KEY_ENCODEFAIL", // 70
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_FUNCS_GEN_HMAC_ENCODEFAIL", // 71
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_FUNCS_SET_MSGLEN_VALIDFAIL", // 72
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_HMAC_MSGLEN_VALIDFAIL", // 73
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_HMAC_ENCMSGLEN_VALIDFAIL", // 74
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_HMAC_COMPAREFAIL", // 75
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_HMAC_TYPE_VALIDFAIL", // 76
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_HMAC_LEN_VALIDFAIL", // 77
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_MESSAGE_PORT_MISSING", // 78
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_MESSAGE_TYPE_VALIDFAIL", // 79
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_MESSAGE_EMPTY", // 80
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_MESSAGE_CMD_MISSING", // 81
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_MESSAGE_ACCESS_MISSING", // 82
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_MESSAGE_NAT_MISSING", // 83
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_MESSAGE_PORTPROTO_MISSING", // 84
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_NAT_EMPTY", // 85
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_RAND_LEN_VALIDFAIL", // 86
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_SRVAUTH_MISSING", // 87
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_TIMESTAMP_VALIDFAIL", // 88
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_USER_MISSING", // 89
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_USER_FIRSTCHAR_VALIDFAIL", // 90
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_USER_REMCHAR_VALIDFAIL", // 91
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_UTIL_STRTOL_LT_MIN", // 92
    "Args contain invalid data: QEL_ERROR_INVALID_DATA_UTIL_STRTOL_GT_MAX", // 93
    "Value or Size of the data exceeded the max allowed", // 94
    "Invalid key length", // 95
    "Unable to determine username", // 96
    "Missing or incomplete SPA data", // 97
    "There is no encoded data to process", // 98
    "Invalid digest type", // 99
    "Invalid allow IP address in the SPA message data", // 100
    "Invalid SPA command message format", // 101
    "Invalid SPA access message format", // 102
    "Invalid SPA nat_access message format", // 103
    "Invalid encryption type", // 104
    "Wrong or inappropriate encryption type for this operation", // 105
    "Unexpected or invalid size for decrypted data", // 106
    "Decryption failed or decrypted data is invalid", // 107
    "The computed digest did not match the digest in the spa data", // 108
    "Invalid HMAC key length", // 109
    "Unsupported HMAC mode (default: SHA256)", // 110
    "Unsupported or unimplemented feature or function", // 111
    "Could not zero out sensitive data", // 112
    "Unknown/Unclassified error", // 113
};

// First code of the GPG range; the range is inclusive, so codes 115 through 139 (25 codes) share
// one fixed text. Code 114 sits between the table and this range and falls through to "Undefined
// Error".
constexpr unsigned gpg_first = 115;
// Last code of the GPG range, inclusive; codes from 140 upward are not in this range.
constexpr unsigned gpg_last = 139;

// The table is indexed by code; a slip in its order would shift every text
// after it, so pin a few fixed points at compile time.
static_assert(std::string_view(status_texts[86]) ==
              "Args contain invalid data: QEL_ERROR_INVALID_DATA_RAND_LEN_VALIDFAIL");
// Pins code 93, the last entry of the "Args contain invalid data" group, so an entry dropped or
// added anywhere before it is caught at compile time.
static_assert(std::string_view(status_texts[93]) ==
              "Args contain invalid data: QEL_ERROR_INVALID_DATA_UTIL_STRTOL_GT_MAX");
// Pins the final index. Together with the declared size of 114, a missing or extra entry anywhere
// before it changes which text lands at 113, and the build fails instead of every later code
// printing the wrong text.
static_assert(std::string_view(status_texts[113]) == "Unknown/Unclassified error");

} // namespace

// Maps a status code to fixed text and never returns null. Each result is a string literal with
// static storage, so the caller keeps the pointer as long as it likes and must not free or modify
// it.
const char *qel_errstr(int err_code)
{
    // The cast folds negative codes into very large unsigned values, so each range test below is a
    // single upper-bound comparison. For example, -1 becomes UINT_MAX, fails both tests, and gets
    // "Undefined Error".
    const unsigned code = static_cast<unsigned>(err_code);
    // Codes 0 to 113 index the table directly; for example, 110 yields "Unsupported HMAC mode
    // (default: SHA256)".
    if (code < status_texts.size())
        return status_texts[code];
    // GPG codes get one shared text because the library has no GPG support that could give them a
    // specific meaning.
    if (code >= gpg_first && code <= gpg_last)
        return "GPG-related error code given, but GPG is not supported";
    // Reached for 114, for codes above 139, and for every negative code.
    return "Undefined Error";
}

// The context is ignored and the empty literal is always returned, so a caller that prints this
// result gets an empty string and never a null pointer.
const char *qel_gpg_errstr(qel_ctx_t) { return ""; }
