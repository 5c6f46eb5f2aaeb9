// Keys of one knock: where the encryption and HMAC keys come from, the
// key-file syntax, the echo-less prompt, and the random port drawn from the
// message's random value.
#pragma once

#include "client_options.h"
#include "qel.h"

// Key buffers hold at most this many bytes plus a NUL.
constexpr int KNOCK_KEY_BUF_SIZE = MAX_KEY_LEN + 1;
// Streams that carry keys (key files read, the key generation file written)
// use a stdio buffer of this size that the client owns and wipes.
constexpr int KEY_STREAM_BUF_SIZE = 8192;

// Logs a failing library call as "dozeri: <label>: Error <n> - <text>" at
// level 0, plus the GPG engine's line for the GPG status range.
void report_qel_error(const char *label, int status, qel_ctx_t ctx);

// Fills key/key_len and hmac_key/hmac_key_len (buffers of KNOCK_KEY_BUF_SIZE
// bytes, cleared first) from the first source that applies, refuses two
// identical keys and sets the HMAC type once an HMAC key is known.
// 1 on success, 0 after logging why (nothing else is tried then).
int get_keys(qel_ctx_t ctx, client_options *opts, char *key, int *key_len, char *hmac_key,
             int *hmac_key_len);

// The key length the finalisation gets: in legacy mode a key longer than 16
// bytes is cut to 16 (with its warning, logged once per call of this
// function); the buffer keeps the whole key.
int legacy_key_len(const client_options *opts, int key_len);

// Reads the last key line for opts->spa_server_str from key_file into key
// (KNOCK_KEY_BUF_SIZE bytes, cleared first). 1 with *key_len set, 0 after
// logging why. A key longer than MAX_KEY_LEN is refused, never cut.
int get_key_file(char *key, int *key_len, const char *key_file, qel_ctx_t ctx,
                 const client_options *opts);

// Writes the key generation file's two lines ("KEY_BASE64: ..." and
// "HMAC_KEY_BASE64: ...") into a new owner-only file beside path, which then
// replaces path in one rename: a file already there is never truncated, so
// whoever still has it open keeps reading the old keys, and nobody sees a
// half-written file. Only a regular file or a symbolic link at path is
// replaced, and never through a link of someone else's on the way. 0, or
// the system's error number or WRITE_NOT_REGULAR (trusted_file.h), for
// write_error_text (nothing is left behind then).
int write_key_gen_file(const char *path, const char *key_base64, const char *hmac_key_base64);

// Prompts on the console and reads one line without echo. Returns the
// process-wide prompt buffer, or nullptr when there is no console or the
// input ended (never waits for input that cannot come). input_fd is not
// used: keys come from the console only. The caller copies the text out and
// calls getpasswd_wipe().
char *getpasswd(const char *prompt, int input_fd);
void getpasswd_wipe();

// 10000..65534 from the first five digits of the message's random value,
// after which the context gets a new random value; -1 after logging.
int get_rand_port(qel_ctx_t ctx);
