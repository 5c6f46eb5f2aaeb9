// The SHA-256 and SHA-512 compression functions in their two forms, for sha2.cpp and for
// the tests that hold the forms to each other.
#pragma once

#include <cstdint>

namespace qel::detail {

// One 64-byte block into the eight chaining words.
void sha256_block_portable(std::uint32_t *state, const unsigned char *block);
// The same with the message schedule in SSE2 registers where the build has
// SSE2; elsewhere it is the portable form.
void sha256_block_vector(std::uint32_t *state, const unsigned char *block);
// Whether sha256_block_vector is the SSE2 form in this build.
extern const bool sha256_vector_block_built;

// One 128-byte block into the eight chaining words.
void sha512_block_portable(std::uint64_t *state, const unsigned char *block);
// The same with the message schedule in SSE2 registers where the build has
// SSE2; elsewhere it is the portable form.
void sha512_block_vector(std::uint64_t *state, const unsigned char *block);
// Whether sha512_block_vector is the SSE2 form in this build.
extern const bool sha512_vector_block_built;

} // namespace qel::detail
