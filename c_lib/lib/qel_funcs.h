// What the context's setters know that the encoder needs too (the setters
// themselves are declared in qel.h).
#pragma once

#include <cstdint>

// The message type that agrees with a client timeout (a timeout above 0
// turns 1, 2, 5 into 3, 4, 6; a timeout of 0 turns them back).
std::int16_t qel_remap_msg_type(std::int16_t type, std::uint32_t timeout);
