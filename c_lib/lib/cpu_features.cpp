/*
 * Reports whether the CPU offers the AES and SHA instructions, and lets callers turn both off.
 * detect runs CPUID once, on first use, through the function-local static in detected; without
 * QEL_X86_DISPATCH both features stay false. use_aes_ni and use_sha_ni also check forced, which
 * force_portable may change at any time.
 */
#include "cpu_features.h"

#include <atomic>

#if QEL_X86_DISPATCH
#include <cpuid.h>
#endif

namespace qel::cpu {

namespace {

struct features {
    bool aes = false;
    bool sha = false;
};

features detect() noexcept
{
    features f;
#if QEL_X86_DISPATCH
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return f;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    // Both features also require SSSE3 and SSE4.1, read from leaf 1's ECX.
    f.aes = sse41 && ssse3 && (c & (1u << 25)) != 0;
    if (__get_cpuid_max(0, nullptr) >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0)
        f.sha = sse41 && ssse3 && (b & (1u << 29)) != 0;
#endif
    return f;
}

const features &detected() noexcept
{
    static const features f = detect();
    return f;
}

std::atomic<bool> forced{false};

} // namespace

bool has_aes_ni() noexcept { return detected().aes; }
bool has_sha_ni() noexcept { return detected().sha; }

void force_portable(bool on) noexcept { forced.store(on, std::memory_order_relaxed); }

bool use_aes_ni() noexcept { return detected().aes && !forced.load(std::memory_order_relaxed); }

bool use_sha_ni() noexcept { return detected().sha && !forced.load(std::memory_order_relaxed); }

} // namespace qel::cpu
