// The SHA-256 and SHA-512 compression functions in their forms, for sha2.cpp
// and for the tests that hold the forms to each other.
#pragma once

#include "cpu_features.h"

#include <cstddef>
#include <cstdint>

namespace qel::detail {

// n consecutive 64-byte blocks into the eight chaining words.
void sha256_blocks_portable(std::uint32_t *state, const unsigned char *block, std::size_t n);
// The same with the message schedule in SSE2 registers where the build has
// SSE2; elsewhere it is the portable form.
void sha256_blocks_vector(std::uint32_t *state, const unsigned char *block, std::size_t n);
// One block through each form.
void sha256_block_portable(std::uint32_t *state, const unsigned char *block);
void sha256_block_vector(std::uint32_t *state, const unsigned char *block);
// Whether sha256_block_vector is the SSE2 form in this build.
extern const bool sha256_vector_block_built;

// n consecutive 128-byte blocks into the eight chaining words.
void sha512_blocks_portable(std::uint64_t *state, const unsigned char *block, std::size_t n);
// The same with the message schedule in SSE2 registers where the build has
// SSE2; elsewhere it is the portable form.
void sha512_blocks_vector(std::uint64_t *state, const unsigned char *block, std::size_t n);
void sha512_block_portable(std::uint64_t *state, const unsigned char *block);
void sha512_block_vector(std::uint64_t *state, const unsigned char *block);
// Whether sha512_block_vector is the SSE2 form in this build.
extern const bool sha512_vector_block_built;

#if QEL_X86_DISPATCH
// The SHA extensions form; call it only where qel::cpu::has_sha_ni().
void sha256_blocks_sha_ni(std::uint32_t *state, const unsigned char *block, std::size_t n);
#endif

} // namespace qel::detail
