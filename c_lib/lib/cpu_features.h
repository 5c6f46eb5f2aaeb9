// Which of the CPU's own crypto instructions the primitives use. The CPU is
// asked once (CPUID); a build for another architecture, by a compiler
// without GCC-style target attributes, or with QEL_NO_CPU_DISPATCH defined
// has no hardware path at all and always runs the portable code.
#pragma once

#if !defined(QEL_NO_CPU_DISPATCH) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define QEL_X86_DISPATCH 1
// Functions carrying these are compiled for the instruction set named while
// the rest of the library stays on the baseline; they are only called after
// the CPU has been asked.
#define QEL_TARGET_AES __attribute__((target("aes,sse4.1,ssse3")))
#define QEL_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))
#else
#define QEL_X86_DISPATCH 0
#endif

namespace qel::cpu {

// What the CPU offers: AES-NI with SSE4.1 (CPUID leaf 1 ECX bits 25 and 19),
// the SHA extensions with SSSE3 and SSE4.1 (leaf 7 EBX bit 29). Always false
// without a hardware path in the build.
bool has_aes_ni() noexcept;
bool has_sha_ni() noexcept;

// For tests and benchmarks only: while on, every primitive takes its portable
// path whatever the CPU offers. Off by default.
void force_portable(bool on) noexcept;

// The choice the primitives make on each call.
bool use_aes_ni() noexcept;
bool use_sha_ni() noexcept;

} // namespace qel::cpu
