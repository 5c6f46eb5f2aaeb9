// Base64 codec (RFC 4648 section 4, standard alphabet).
#pragma once

// Encodes in_len bytes; out must hold 4*ceil(in_len/3)+1 bytes. Writes the
// padded text and a NUL and returns the character count (0 for in_len <= 0).
int b64_encode(const unsigned char *in, char *out, int in_len);

// Decodes the NUL-terminated text up to its first '=' or NUL; out must hold
// floor(3n/4)+1 bytes (strlen(in)+1 always suffices). Returns the byte count
// (a NUL is written after the bytes), or -1 at the first character outside
// the alphabet (bytes written so far stay, no NUL is added). The decoded
// bytes may contain NULs: use the count.
int b64_decode(const char *in, unsigned char *out);

// Cuts a Base64 text at its first '=' (its padding).
void strip_b64_eq(char *data);
