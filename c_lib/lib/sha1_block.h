// The SHA-1 compression function in its two forms, for sha1.cpp and for
// the tests that hold the forms to each other.
#pragma once

#include <cstdint>

namespace qel::detail {

// One 64-byte block into the five chaining words h[0..4].
void sha1_block_portable(std::uint32_t *h, const unsigned char *block);
// The same with the message schedule in SSE2 registers where the build has
// SSE2; elsewhere it is the portable form.
void sha1_block_vector(std::uint32_t *h, const unsigned char *block);
// Whether sha1_block_vector is the SSE2 form in this build.
extern const bool sha1_vector_block_built;

} // namespace qel::detail
