// Placeholder definitions so every caller links while the library fills in.
#include "qel.h"

// Each int-returning definition in this file ignores its arguments and returns 111, the code that
// qel_errstr maps to "Unsupported or unimplemented feature or function". A caller that treats 0 as
// success therefore sees every call fail, and nothing is written through any pointer argument.
int validate_access_msg(const char *) { return 111; }
int validate_cmd_msg(const char *) { return 111; }
int validate_proto_port_spec(const char *) { return 111; }
int validate_nat_access_msg(const char *) { return 111; }
int validate_username(const char *) { return 111; }
// have_port returns 111 whatever the text, so a caller that requires 0 rejects every port.
int have_port(const char *) { return 111; }
// Returns 111 as the count whatever the text, match character or length, so a comparison such as
// count != 1 is true for every input.
int count_characters(const char *, char, int) { return 111; }
// Neither output buffer is written, so after this status the caller's key buffers still hold
// whatever they held before the call.
int qel_key_gen(char *, int, char *, int, int) { return 111; }
// The handle pointer is left untouched; a caller must not use *ctx after this status, since it was
// never set here.
int qel_new(qel_ctx_t *) { return 111; }
int qel_new_with_data(qel_ctx_t *, const char *, const char *, int, int, const char *, int, short) { return 111; }
// Nothing is released, and the same 111 comes back for any handle, including a null one.
int qel_destroy(qel_ctx_t) { return 111; }
int qel_set_rand_value(qel_ctx_t, const char *) { return 111; }
int qel_set_username(qel_ctx_t, const char *) { return 111; }
int qel_set_timestamp(qel_ctx_t, int) { return 111; }
int qel_set_spa_message_type(qel_ctx_t, short) { return 111; }
int qel_set_spa_message(qel_ctx_t, const char *) { return 111; }
int qel_set_spa_nat_access(qel_ctx_t, const char *) { return 111; }
int qel_set_spa_server_auth(qel_ctx_t, const char *) { return 111; }
int qel_set_spa_client_timeout(qel_ctx_t, int) { return 111; }
int qel_set_spa_digest_type(qel_ctx_t, short) { return 111; }
int qel_set_raw_spa_digest_type(qel_ctx_t, short) { return 111; }
int qel_set_spa_encryption_type(qel_ctx_t, short) { return 111; }
int qel_set_spa_encryption_mode(qel_ctx_t, int) { return 111; }
int qel_set_spa_hmac_type(qel_ctx_t, short) { return 111; }
int qel_set_spa_data(qel_ctx_t, const char *) { return 111; }
// None of the getters from here down write through their out pointer, so a caller that reads the
// output after a nonzero status sees only the value it stored there itself.
int qel_get_rand_value(qel_ctx_t, const char **) { return 111; }
int qel_get_username(qel_ctx_t, const char **) { return 111; }
int qel_get_timestamp(qel_ctx_t, std::int64_t *) { return 111; }
int qel_get_spa_message_type(qel_ctx_t, short *) { return 111; }
int qel_get_spa_message(qel_ctx_t, const char **) { return 111; }
int qel_get_spa_nat_access(qel_ctx_t, const char **) { return 111; }
int qel_get_spa_server_auth(qel_ctx_t, const char **) { return 111; }
int qel_get_spa_client_timeout(qel_ctx_t, std::uint32_t *) { return 111; }
int qel_get_spa_digest_type(qel_ctx_t, short *) { return 111; }
int qel_get_raw_spa_digest_type(qel_ctx_t, short *) { return 111; }
int qel_get_spa_encryption_type(qel_ctx_t, short *) { return 111; }
int qel_get_spa_encryption_mode(qel_ctx_t, int *) { return 111; }
int qel_get_spa_hmac_type(qel_ctx_t, short *) { return 111; }
int qel_get_version(qel_ctx_t, const char **) { return 111; }
int qel_get_spa_digest(qel_ctx_t, const char **) { return 111; }
int qel_get_raw_spa_digest(qel_ctx_t, const char **) { return 111; }
int qel_get_encoded_data(qel_ctx_t, const char **) { return 111; }
int qel_get_spa_hmac(qel_ctx_t, const char **) { return 111; }
int qel_get_spa_data(qel_ctx_t, const char **) { return 111; }
// The encode, digest and decode steps change no state, so a later step in a chain gets 111 of its
// own rather than working on partial data.
int qel_encode_spa_data(qel_ctx_t) { return 111; }
int qel_set_spa_digest(qel_ctx_t) { return 111; }
int qel_set_raw_spa_digest(qel_ctx_t) { return 111; }
int qel_decode_spa_data(qel_ctx_t) { return 111; }
// The key and its length are not read; the context is neither encrypted nor decrypted.
int qel_encrypt_spa_data(qel_ctx_t, const char *, int) { return 111; }
int qel_decrypt_spa_data(qel_ctx_t, const char *, int) { return 111; }
int add_salted_str(qel_ctx_t) { return 111; }
int add_gpg_prefix(qel_ctx_t) { return 111; }
// Finalization returns 111 before any key is used, so no SPA data or HMAC is produced.
int qel_spa_data_final(qel_ctx_t, const char *, int, const char *, int) { return 111; }
int qel_set_spa_hmac(qel_ctx_t, const char *, int) { return 111; }
int qel_verify_hmac(qel_ctx_t, const char *, int) { return 111; }
// The GPG setters and getters return the plain 111, not a code in the 115..139 range, so
// qel_errstr prints the unimplemented-feature text for them rather than the GPG message.
int qel_set_gpg_exe(qel_ctx_t, const char *) { return 111; }
int qel_set_gpg_home_dir(qel_ctx_t, const char *) { return 111; }
int qel_set_gpg_recipient(qel_ctx_t, const char *) { return 111; }
int qel_set_gpg_signer(qel_ctx_t, const char *) { return 111; }
int qel_set_gpg_signature_verify(qel_ctx_t, unsigned char) { return 111; }
int qel_set_gpg_ignore_verify_error(qel_ctx_t, unsigned char) { return 111; }
int qel_get_gpg_exe(qel_ctx_t, char **) { return 111; }
int qel_get_gpg_home_dir(qel_ctx_t, char **) { return 111; }
int qel_get_gpg_recipient(qel_ctx_t, char **) { return 111; }
int qel_get_gpg_signer(qel_ctx_t, char **) { return 111; }
int qel_get_gpg_signature_verify(qel_ctx_t, unsigned char *) { return 111; }
int qel_get_gpg_ignore_verify_error(qel_ctx_t, unsigned char *) { return 111; }
int qel_get_gpg_signature_fpr(qel_ctx_t, char **) { return 111; }
int qel_get_gpg_signature_id(qel_ctx_t, char **) { return 111; }
int qel_get_gpg_signature_status(qel_ctx_t, int *) { return 111; }
int qel_get_gpg_signature_summary(qel_ctx_t, int *) { return 111; }
// The match flag behind the last pointer is not written, so the caller must not read it as a match
// result.
int qel_gpg_signature_fpr_match(qel_ctx_t, const char *, unsigned char *) { return 111; }
int qel_gpg_signature_id_match(qel_ctx_t, const char *, unsigned char *) { return 111; }
int qel_encryption_type(const char *) { return 111; }
int is_valid_encoded_msg_len(int) { return 111; }
int is_valid_pt_msg_len(int) { return 111; }
// The buffer is neither zeroed nor freed, and the caller still owns it.
int zero_free(char *, int) { return 111; }
namespace qel { char *strndup(const char *, std::size_t) { return nullptr; } }
