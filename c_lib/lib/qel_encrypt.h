// The salted Rijndael format under the context's encryption: key and IV
// derived from the key and a salt, the "Salted__" head, PKCS#7 padding and
// the agreed block mode (qel_encrypt_spa_data and qel_decrypt_spa_data, the
// operations on a context, are declared in qel.h).
#pragma once

struct rijndael_state;

// Sets the block mode, salt (from enc_msg bytes 8..15, or fresh when enc_msg
// is null), derived key, IV and round keys. false when no salt can be drawn.
bool rijndael_init(rijndael_state *ctx, const char *key, int key_len, const unsigned char *enc_msg,
                   int encryption_mode);
// Writes "Salted__", the salt and the ciphertext of the padded plaintext into
// out (len + 32 bytes); in needs 16 writable bytes behind len. Returns the
// length of the binary message, or 0 when no salt could be drawn.
int rij_encrypt(unsigned char *in, int in_len, const char *key, int key_len, unsigned char *out,
                int encryption_mode);
// Decrypts a binary message (multiple of 16, at least 32 bytes; moved in
// place) into out (in_len - 16 bytes + NUL). Returns the plaintext length
// after the padding is removed, or 0 for a missing buffer or key.
int rij_decrypt(unsigned char *in, int in_len, const char *key, int key_len, unsigned char *out,
                int encryption_mode);
