// The SHA-1 compression function in its forms, for sha1.cpp and for the
// tests that hold the forms to each other.
#pragma once

#include "cpu_features.h"

#include <cstddef>
#include <cstdint>

namespace qel::detail {

// n consecutive 64-byte blocks into the five chaining words h[0..4].
void sha1_blocks_portable(std::uint32_t *h, const unsigned char *block, std::size_t n);
// The same with the message schedule in SSE2 registers where the build has
// SSE2; elsewhere it is the portable form.
void sha1_blocks_vector(std::uint32_t *h, const unsigned char *block, std::size_t n);
// One block through each form.
void sha1_block_portable(std::uint32_t *h, const unsigned char *block);
void sha1_block_vector(std::uint32_t *h, const unsigned char *block);
// Whether sha1_block_vector is the SSE2 form in this build.
extern const bool sha1_vector_block_built;

#if QEL_X86_DISPATCH
// The SHA extensions form; call it only where qel::cpu::has_sha_ni().
void sha1_blocks_sha_ni(std::uint32_t *h, const unsigned char *block, std::size_t n);
#endif

} // namespace qel::detail
