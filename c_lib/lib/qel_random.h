// The library's random data, drawn from the operating system's CSPRNG
// (qel_key_gen, the public key generator, is declared in qel.h).
#pragma once

#include <cstddef>

// Fills len bytes from the operating system's CSPRNG; false when it fails.
bool get_random_data(unsigned char *buf, std::size_t len);
// Writes 16 random decimal digits and a NUL into out (17 bytes).
bool qel_rand_value_digits(char *out);
