// qel: the SPA message library. The one public header: every public qel_*
// operation, the enums and the status codes by name.
#pragma once

#include <cstddef>
#include <cstdint>

// ==== status codes and texts (owned by the status/primitives section) ====
// ==== end status codes and texts ====

// ==== Base64 and utilities (public parts) ====
// ==== end Base64 and utilities ====

// ==== message context and operations ====
// ==== end message context and operations ====
