// qel: the SPA message library. The one public header: every public qel_*
// operation, the enums and the status codes by name.
#pragma once

#include <cstddef>
#include <cstdint>

// ==== status codes and texts (owned by the status/primitives section) ====
// Every library operation returns one of these as an int; 0 is success.
typedef enum {
    QEL_SUCCESS = 0,
    QEL_ERROR_CONTEXT_NOT_INITIALIZED = 1,
    QEL_ERROR_OUT_OF_MEMORY = 2,
    QEL_ERROR_READ_WRITE_MISMATCH = 3,
    QEL_ERROR_INVALID_DATA = 4,
    // Invalid-data family: the text of each is "Args contain invalid data: "
    // followed by the code's own name.
    QEL_ERROR_INVALID_DATA_CLIENT_TIMEOUT_NEGATIVE = 5,
    QEL_ERROR_INVALID_DATA_DECODE_MSGLEN_VALIDFAIL = 6,
    QEL_ERROR_INVALID_DATA_DECODE_NON_ASCII = 7,
    QEL_ERROR_INVALID_DATA_DECODE_LT_MIN_FIELDS = 8,
    QEL_ERROR_INVALID_DATA_DECODE_GT_MAX_FIELDS = 9,
    QEL_ERROR_INVALID_DATA_DECODE_WRONG_NUM_FIELDS = 10,
    QEL_ERROR_INVALID_DATA_DECODE_ENC_MSG_LEN_MT_T_SIZE = 11,
    QEL_ERROR_INVALID_DATA_DECODE_RAND_MISSING = 12,
    QEL_ERROR_INVALID_DATA_DECODE_USERNAME_MISSING = 13,
    QEL_ERROR_INVALID_DATA_DECODE_USERNAME_TOOBIG = 14,
    QEL_ERROR_INVALID_DATA_DECODE_USERNAME_DECODEFAIL = 15,
    QEL_ERROR_INVALID_DATA_DECODE_USERNAME_VALIDFAIL = 16,
    QEL_ERROR_INVALID_DATA_DECODE_TIMESTAMP_MISSING = 17,
    QEL_ERROR_INVALID_DATA_DECODE_TIMESTAMP_TOOBIG = 18,
    QEL_ERROR_INVALID_DATA_DECODE_TIMESTAMP_DECODEFAIL = 19,
    QEL_ERROR_INVALID_DATA_DECODE_VERSION_MISSING = 20,
    QEL_ERROR_INVALID_DATA_DECODE_VERSION_TOOBIG = 21,
    QEL_ERROR_INVALID_DATA_DECODE_MSGTYPE_MISSING = 22,
    QEL_ERROR_INVALID_DATA_DECODE_MSGTYPE_TOOBIG = 23,
    QEL_ERROR_INVALID_DATA_DECODE_MSGTYPE_DECODEFAIL = 24,
    QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_MISSING = 25,
    QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_TOOBIG = 26,
    QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_DECODEFAIL = 27,
    QEL_ERROR_INVALID_DATA_DECODE_MESSAGE_VALIDFAIL = 28,
    QEL_ERROR_INVALID_DATA_DECODE_ACCESS_VALIDFAIL = 29,
    QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_MISSING = 30,
    QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_TOOBIG = 31,
    QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_DECODEFAIL = 32,
    QEL_ERROR_INVALID_DATA_DECODE_NATACCESS_VALIDFAIL = 33,
    QEL_ERROR_INVALID_DATA_DECODE_SRVAUTH_MISSING = 34,
    QEL_ERROR_INVALID_DATA_DECODE_SRVAUTH_DECODEFAIL = 35,
    QEL_ERROR_INVALID_DATA_DECODE_SPA_EXTRA_TOOBIG = 36,
    QEL_ERROR_INVALID_DATA_DECODE_EXTRA_TOOBIG = 37,
    QEL_ERROR_INVALID_DATA_DECODE_EXTRA_DECODEFAIL = 38,
    QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_MISSING = 39,
    QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_TOOBIG = 40,
    QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_VALIDFAIL = 41,
    QEL_ERROR_INVALID_DATA_DECODE_TIMEOUT_DECODEFAIL = 42,
    QEL_ERROR_INVALID_DATA_ENCODE_MESSAGE_TOOBIG = 43,
    QEL_ERROR_INVALID_DATA_ENCODE_MSGLEN_VALIDFAIL = 44,
    QEL_ERROR_INVALID_DATA_ENCODE_DIGEST_VALIDFAIL = 45,
    QEL_ERROR_INVALID_DATA_ENCODE_DIGEST_TOOBIG = 46,
    QEL_ERROR_INVALID_DATA_ENCODE_NOTBASE64 = 47,
    QEL_ERROR_INVALID_DATA_ENCRYPT_MSGLEN_VALIDFAIL = 48,
    QEL_ERROR_INVALID_DATA_ENCRYPT_DIGESTLEN_VALIDFAIL = 49,
    QEL_ERROR_INVALID_DATA_ENCRYPT_PTLEN_VALIDFAIL = 50,
    QEL_ERROR_INVALID_DATA_ENCRYPT_RESULT_MSGLEN_VALIDFAIL = 51,
    QEL_ERROR_INVALID_DATA_ENCRYPT_CIPHERLEN_DECODEFAIL = 52,
    QEL_ERROR_INVALID_DATA_ENCRYPT_CIPHERLEN_VALIDFAIL = 53,
    QEL_ERROR_INVALID_DATA_ENCRYPT_DECRYPTED_MESSAGE_MISSING = 54,
    QEL_ERROR_INVALID_DATA_ENCRYPT_DECRYPTED_MSGLEN_VALIDFAIL = 55,
    QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_MESSAGE_VALIDFAIL = 56,
    QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_DIGEST_VALIDFAIL = 57,
    QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_MSGLEN_VALIDFAIL = 58,
    QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_RESULT_MSGLEN_VALIDFAIL = 59,
    QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_CIPHER_DECODEFAIL = 60,
    QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_ENCODEDMSG_NULL = 61,
    QEL_ERROR_INVALID_DATA_ENCRYPT_GPG_ENCODEDMSGLEN_VALIDFAIL = 62,
    QEL_ERROR_INVALID_DATA_ENCRYPT_TYPE_VALIDFAIL = 63,
    QEL_ERROR_INVALID_DATA_ENCRYPT_MODE_VALIDFAIL = 64,
    QEL_ERROR_INVALID_DATA_ENCRYPT_TYPE_UNKNOWN = 65,
    QEL_ERROR_INVALID_DATA_FUNCS_NEW_ENCMSG_MISSING = 66,
    QEL_ERROR_INVALID_DATA_FUNCS_NEW_MSGLEN_VALIDFAIL = 67,
    QEL_ERROR_INVALID_DATA_FUNCS_GEN_KEYLEN_VALIDFAIL = 68,
    QEL_ERROR_INVALID_DATA_FUNCS_GEN_HMACLEN_VALIDFAIL = 69,
    QEL_ERROR_INVALID_DATA_FUNCS_GEN_KEY_ENCODEFAIL = 70,
    QEL_ERROR_INVALID_DATA_FUNCS_GEN_HMAC_ENCODEFAIL = 71,
    QEL_ERROR_INVALID_DATA_FUNCS_SET_MSGLEN_VALIDFAIL = 72,
    QEL_ERROR_INVALID_DATA_HMAC_MSGLEN_VALIDFAIL = 73,
    QEL_ERROR_INVALID_DATA_HMAC_ENCMSGLEN_VALIDFAIL = 74,
    QEL_ERROR_INVALID_DATA_HMAC_COMPAREFAIL = 75,
    QEL_ERROR_INVALID_DATA_HMAC_TYPE_VALIDFAIL = 76,
    QEL_ERROR_INVALID_DATA_HMAC_LEN_VALIDFAIL = 77,
    QEL_ERROR_INVALID_DATA_MESSAGE_PORT_MISSING = 78,
    QEL_ERROR_INVALID_DATA_MESSAGE_TYPE_VALIDFAIL = 79,
    QEL_ERROR_INVALID_DATA_MESSAGE_EMPTY = 80,
    QEL_ERROR_INVALID_DATA_MESSAGE_CMD_MISSING = 81,
    QEL_ERROR_INVALID_DATA_MESSAGE_ACCESS_MISSING = 82,
    QEL_ERROR_INVALID_DATA_MESSAGE_NAT_MISSING = 83,
    QEL_ERROR_INVALID_DATA_MESSAGE_PORTPROTO_MISSING = 84,
    QEL_ERROR_INVALID_DATA_NAT_EMPTY = 85,
    QEL_ERROR_INVALID_DATA_RAND_LEN_VALIDFAIL = 86,
    QEL_ERROR_INVALID_DATA_SRVAUTH_MISSING = 87,
    QEL_ERROR_INVALID_DATA_TIMESTAMP_VALIDFAIL = 88,
    QEL_ERROR_INVALID_DATA_USER_MISSING = 89,
    QEL_ERROR_INVALID_DATA_USER_FIRSTCHAR_VALIDFAIL = 90,
    QEL_ERROR_INVALID_DATA_USER_REMCHAR_VALIDFAIL = 91,
    QEL_ERROR_INVALID_DATA_UTIL_STRTOL_LT_MIN = 92,
    QEL_ERROR_INVALID_DATA_UTIL_STRTOL_GT_MAX = 93,
    QEL_ERROR_DATA_TOO_LARGE = 94,
    QEL_ERROR_INVALID_KEY_LEN = 95,
    QEL_ERROR_USERNAME_UNKNOWN = 96,
    QEL_ERROR_INCOMPLETE_SPA_DATA = 97,
    QEL_ERROR_NO_ENCODED_DATA = 98,
    QEL_ERROR_INVALID_DIGEST_TYPE = 99,
    QEL_ERROR_INVALID_ALLOW_IP = 100,
    QEL_ERROR_INVALID_CMD_MSG = 101,
    QEL_ERROR_INVALID_ACCESS_MSG = 102,
    QEL_ERROR_INVALID_NAT_ACCESS_MSG = 103,
    QEL_ERROR_INVALID_ENCRYPTION_TYPE = 104,
    QEL_ERROR_WRONG_ENCRYPTION_TYPE = 105,
    QEL_ERROR_DECRYPTED_SIZE = 106,
    QEL_ERROR_DECRYPTION_FAILED = 107,
    QEL_ERROR_DIGEST_MISMATCH = 108,
    QEL_ERROR_INVALID_HMAC_KEY_LEN = 109,
    QEL_ERROR_UNSUPPORTED_HMAC_MODE = 110,
    QEL_ERROR_UNSUPPORTED_FEATURE = 111,
    QEL_ERROR_ZERO_OUT_DATA = 112,
    QEL_ERROR_UNKNOWN = 113,
    // 115..139: GPG range; no GPG engine is present, so all share one text.
    QEL_ERROR_GPG_FIRST = 115,
    QEL_ERROR_GPG_LAST = 139
} qel_error_code;

struct qel_context;
typedef struct qel_context *qel_ctx_t;

// Constant text for a status code; never null, never to be freed or changed.
// The code is compared as unsigned, so negative codes read "Undefined Error".
const char *qel_errstr(int err_code);
// The GPG engine's own error text: always "" since no engine is present.
const char *qel_gpg_errstr(qel_ctx_t ctx);
// ==== end status codes and texts ====

// ==== Base64 and utilities (public parts) ====
// Standard Base64 (RFC 4648 section 4). Encode writes 4*ceil(in_len/3)
// characters plus a NUL into out and returns the character count (0 for
// in_len <= 0). Decode reads up to the first '=' or NUL, writes floor(3n/4)
// bytes plus a NUL (out must hold that many), returns the byte count or -1
// for a character outside the alphabet.
int qel_base64_encode(const unsigned char *in, char *out, int in_len);
int qel_base64_decode(const char *in, unsigned char *out);
// ==== end Base64 and utilities ====

// ==== message context and operations ====

// Kinds of SPA message (16-bit on the wire side of the API).
enum qel_msg_type : std::int16_t {
    QEL_COMMAND_MSG = 0,
    QEL_ACCESS_MSG = 1,
    QEL_NAT_ACCESS_MSG = 2,
    QEL_CLIENT_TIMEOUT_ACCESS_MSG = 3,
    QEL_CLIENT_TIMEOUT_NAT_ACCESS_MSG = 4,
    QEL_LOCAL_NAT_ACCESS_MSG = 5,
    QEL_CLIENT_TIMEOUT_LOCAL_NAT_ACCESS_MSG = 6,
    QEL_LAST_MSG_TYPE = 7
};

enum qel_digest_type : std::int16_t {
    QEL_DIGEST_UNKNOWN = 0,
    QEL_DIGEST_MD5 = 1,
    QEL_DIGEST_SHA1 = 2,
    QEL_DIGEST_SHA256 = 3,
    QEL_DIGEST_SHA384 = 4,
    QEL_DIGEST_SHA512 = 5,
    QEL_DIGEST_SHA3_256 = 6,
    QEL_DIGEST_SHA3_512 = 7
};

// 0 means "no HMAC"; 1..7 select the digest as in qel_digest_type.
enum qel_hmac_type : std::int16_t {
    QEL_HMAC_UNKNOWN = 0,
    QEL_HMAC_MD5 = 1,
    QEL_HMAC_SHA1 = 2,
    QEL_HMAC_SHA256 = 3,
    QEL_HMAC_SHA384 = 4,
    QEL_HMAC_SHA512 = 5,
    QEL_HMAC_SHA3_256 = 6,
    QEL_HMAC_SHA3_512 = 7
};

enum qel_enc_type : std::int16_t {
    QEL_ENCRYPTION_UNKNOWN = 0,
    QEL_ENCRYPTION_RIJNDAEL = 1,
    QEL_ENCRYPTION_GPG = 2
};

enum qel_enc_mode : std::int32_t {
    QEL_ENC_MODE_UNKNOWN = 0,
    QEL_ENC_MODE_ECB = 1,
    QEL_ENC_MODE_CBC = 2,
    QEL_ENC_MODE_CFB = 3,
    QEL_ENC_MODE_PCBC = 4,
    QEL_ENC_MODE_OFB = 5,
    QEL_ENC_MODE_CTR = 6,
    QEL_ENC_MODE_ASYMMETRIC = 7,
    QEL_ENC_MODE_CBC_LEGACY_IV = 8
};

// Defaults of a new context.
#define QEL_DEFAULT_MSG_TYPE QEL_ACCESS_MSG
#define QEL_DEFAULT_DIGEST QEL_DIGEST_SHA256
#define QEL_DEFAULT_ENCRYPTION QEL_ENCRYPTION_RIJNDAEL
#define QEL_DEFAULT_ENC_MODE QEL_ENC_MODE_CBC
#define QEL_PROTOCOL_VERSION "3.0.0"

// Sizes and limits (characters unless said otherwise).
constexpr int QEL_RAND_VAL_SIZE = 16;
constexpr int QEL_MAX_USER_SIZE = 64; // stored names: at most 63
constexpr int QEL_MAX_SPA_MESSAGE_SIZE = 256; // stored messages: at most 255
constexpr int QEL_MAX_SPA_NAT_ACCESS_SIZE = 128;
constexpr int QEL_MAX_SPA_SERVER_AUTH_SIZE = 64;
constexpr int QEL_MIN_SPA_DATA_SIZE = 36;
constexpr int QEL_MAX_SPA_DATA_SIZE = 1500; // every text stays below this
constexpr int QEL_MAX_KEY_LEN = 32; // cipher key, bytes
constexpr int QEL_MAX_HMAC_KEY_LEN = 136; // HMAC key, bytes
constexpr int QEL_DEFAULT_KEY_LEN = 32; // qel_key_gen
constexpr int QEL_MAX_GEN_KEY_LEN = 32; // qel_key_gen, bytes
constexpr int QEL_MAX_GEN_HMAC_KEY_LEN = 128; // qel_key_gen, bytes
constexpr int QEL_KEY_B64_BUF_SIZE = 45; // Base64 of 32 bytes + NUL
constexpr int QEL_HMAC_KEY_B64_BUF_SIZE = 173; // Base64 of 128 bytes + NUL
constexpr int QEL_SALTED_HEAD_LEN = 10; // "U2FsdGVkX1"
constexpr int QEL_GPG_HEAD_LEN = 2; // "hQ"

// Raw and Base64 (no '=') sizes of the digests and HMACs.
constexpr int QEL_MD5_B64_LEN = 22;
constexpr int QEL_SHA1_B64_LEN = 27;
constexpr int QEL_SHA256_B64_LEN = 43;
constexpr int QEL_SHA384_B64_LEN = 64;
constexpr int QEL_SHA512_B64_LEN = 86;
constexpr int QEL_SHA3_256_B64_LEN = 43;
constexpr int QEL_SHA3_512_B64_LEN = 86;

// State bits of a context.
constexpr std::uint32_t QEL_STATE_INITIALIZED = 0x81;
constexpr std::uint32_t QEL_STATE_DATA_CHANGED = 0x2;
constexpr std::uint32_t QEL_STATE_MSG_TYPE_CHANGED = 0x40;
constexpr std::uint32_t QEL_STATE_DIGEST_TYPE_CHANGED = 0x1000;
constexpr std::uint32_t QEL_STATE_ENC_TYPE_CHANGED = 0x2000;
constexpr std::uint32_t QEL_STATE_ENC_MODE_CHANGED = 0x10000;
constexpr std::uint32_t QEL_STATE_HMAC_TYPE_CHANGED = 0x20000;
constexpr std::uint8_t QEL_CTX_INITIALIZED = 0x81;

// The message context is opaque to callers: they hold this handle only.
typedef struct qel_context *qel_ctx_t;

// ---- message syntax checks (0 or a status) ----
int validate_access_msg(const char *msg);
int validate_cmd_msg(const char *msg);
int validate_proto_port_spec(const char *spec);
int validate_nat_access_msg(const char *msg);
int validate_username(const char *name);
int have_port(const char *text);
int count_characters(const char *text, char match, int len);

// ---- keys and random data ----
int qel_key_gen(char *key_base64, int key_len, char *hmac_key_base64, int hmac_key_len,
                int hmac_type);

// ---- life cycle ----
int qel_new(qel_ctx_t *ctx);
int qel_new_with_data(qel_ctx_t *ctx, const char *enc_msg, const char *dec_key, int dec_key_len,
                      int encryption_mode, const char *hmac_key, int hmac_key_len, short hmac_type);
int qel_destroy(qel_ctx_t ctx);

// ---- setters ----
int qel_set_rand_value(qel_ctx_t ctx, const char *val);
int qel_set_username(qel_ctx_t ctx, const char *name);
int qel_set_timestamp(qel_ctx_t ctx, int offset);
int qel_set_spa_message_type(qel_ctx_t ctx, short msg_type);
int qel_set_spa_message(qel_ctx_t ctx, const char *msg);
int qel_set_spa_nat_access(qel_ctx_t ctx, const char *nat_access);
int qel_set_spa_server_auth(qel_ctx_t ctx, const char *server_auth);
int qel_set_spa_client_timeout(qel_ctx_t ctx, int timeout);
int qel_set_spa_digest_type(qel_ctx_t ctx, short digest_type);
int qel_set_raw_spa_digest_type(qel_ctx_t ctx, short raw_digest_type);
int qel_set_spa_encryption_type(qel_ctx_t ctx, short encrypt_type);
int qel_set_spa_encryption_mode(qel_ctx_t ctx, int encrypt_mode);
int qel_set_spa_hmac_type(qel_ctx_t ctx, short hmac_type);
int qel_set_spa_data(qel_ctx_t ctx, const char *enc_msg);

// ---- getters (1: no context, 4: null out-pointer) ----
int qel_get_rand_value(qel_ctx_t ctx, const char **rand_val);
int qel_get_username(qel_ctx_t ctx, const char **username);
int qel_get_timestamp(qel_ctx_t ctx, std::int64_t *timestamp);
int qel_get_spa_message_type(qel_ctx_t ctx, short *msg_type);
int qel_get_spa_message(qel_ctx_t ctx, const char **spa_message);
int qel_get_spa_nat_access(qel_ctx_t ctx, const char **nat_access);
int qel_get_spa_server_auth(qel_ctx_t ctx, const char **server_auth);
int qel_get_spa_client_timeout(qel_ctx_t ctx, std::uint32_t *client_timeout);
int qel_get_spa_digest_type(qel_ctx_t ctx, short *spa_digest_type);
int qel_get_raw_spa_digest_type(qel_ctx_t ctx, short *raw_digest_type);
int qel_get_spa_encryption_type(qel_ctx_t ctx, short *spa_enc_type);
int qel_get_spa_encryption_mode(qel_ctx_t ctx, int *spa_enc_mode);
int qel_get_spa_hmac_type(qel_ctx_t ctx, short *spa_hmac_type);
int qel_get_version(qel_ctx_t ctx, const char **version);
int qel_get_spa_digest(qel_ctx_t ctx, const char **spa_digest);
int qel_get_raw_spa_digest(qel_ctx_t ctx, const char **raw_spa_digest);
int qel_get_encoded_data(qel_ctx_t ctx, const char **enc_data);
int qel_get_spa_hmac(qel_ctx_t ctx, const char **hmac_data);
// The wire text: spa_data without its fixed head.
int qel_get_spa_data(qel_ctx_t ctx, const char **spa_data);

// ---- encoding, digests, decoding ----
int qel_encode_spa_data(qel_ctx_t ctx);
int qel_set_spa_digest(qel_ctx_t ctx);
int qel_set_raw_spa_digest(qel_ctx_t ctx);
int qel_decode_spa_data(qel_ctx_t ctx);

// ---- encryption ----
int qel_encrypt_spa_data(qel_ctx_t ctx, const char *enc_key, int enc_key_len);
int qel_decrypt_spa_data(qel_ctx_t ctx, const char *dec_key, int dec_key_len);
int add_salted_str(qel_ctx_t ctx);
int add_gpg_prefix(qel_ctx_t ctx);

// ---- HMAC and finalisation ----
int qel_spa_data_final(qel_ctx_t ctx, const char *enc_key, int enc_key_len, const char *hmac_key,
                       int hmac_key_len);
int qel_set_spa_hmac(qel_ctx_t ctx, const char *hmac_key, int hmac_key_len);
int qel_verify_hmac(qel_ctx_t ctx, const char *hmac_key, int hmac_key_len);

// ---- GPG: no engine is present; every one returns 111 ----
int qel_set_gpg_exe(qel_ctx_t ctx, const char *gpg_exe);
int qel_set_gpg_home_dir(qel_ctx_t ctx, const char *gpg_home_dir);
int qel_set_gpg_recipient(qel_ctx_t ctx, const char *recip);
int qel_set_gpg_signer(qel_ctx_t ctx, const char *signer);
int qel_set_gpg_signature_verify(qel_ctx_t ctx, unsigned char val);
int qel_set_gpg_ignore_verify_error(qel_ctx_t ctx, unsigned char val);
int qel_get_gpg_exe(qel_ctx_t ctx, char **gpg_exe);
int qel_get_gpg_home_dir(qel_ctx_t ctx, char **gpg_home_dir);
int qel_get_gpg_recipient(qel_ctx_t ctx, char **recip);
int qel_get_gpg_signer(qel_ctx_t ctx, char **signer);
int qel_get_gpg_signature_verify(qel_ctx_t ctx, unsigned char *val);
int qel_get_gpg_ignore_verify_error(qel_ctx_t ctx, unsigned char *val);
int qel_get_gpg_signature_fpr(qel_ctx_t ctx, char **fpr);
int qel_get_gpg_signature_id(qel_ctx_t ctx, char **id);
int qel_get_gpg_signature_status(qel_ctx_t ctx, int *status);
int qel_get_gpg_signature_summary(qel_ctx_t ctx, int *summary);
int qel_gpg_signature_fpr_match(qel_ctx_t ctx, const char *fpr, unsigned char *result);
int qel_gpg_signature_id_match(qel_ctx_t ctx, const char *id, unsigned char *result);

// ---- helpers without a context ----
// -1 null, 0 bad length, 1 Rijndael (36..399), 2 GPG (400..1499).
int qel_encryption_type(const char *enc_data);
int is_valid_encoded_msg_len(int len);
int is_valid_pt_msg_len(int len);
// Wipes len bytes, reads them back and frees buf: 0, or 112.
int zero_free(char *buf, int len);
namespace qel {
// At most n characters of s in a zeroed buffer of n + 1 bytes (the library's
// own, so it never collides with the C library's strndup).
char *strndup(const char *s, std::size_t n);
} // namespace qel

// ==== end message context and operations ====
