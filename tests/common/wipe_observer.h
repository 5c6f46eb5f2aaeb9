// The message library's hook into its wipes, for the tests that check what
// was wiped. The library defines the setter; only the tests declare it.
#pragma once

#include <cstddef>

namespace qel {

// When set, secure_wipe, wipe_checked and secure_clear (and so zero_buf,
// zero_free and every guard) call it with each buffer they are given, once
// before and once after its bytes are cleared, while the buffer is still
// live. nullptr (the default) calls nothing. It must not wipe.
using wipe_observer = void (*)(const void *buf, std::size_t len, bool cleared);
void set_wipe_observer(wipe_observer fn) noexcept;

} // namespace qel

// Observes every wipe while it lives: sets the observer before the code
// under test runs and clears it again on every way out of the scope.
class scoped_wipe_observer {
public:
    explicit scoped_wipe_observer(qel::wipe_observer fn) noexcept { qel::set_wipe_observer(fn); }
    scoped_wipe_observer(const scoped_wipe_observer &) = delete;
    scoped_wipe_observer &operator=(const scoped_wipe_observer &) = delete;
    ~scoped_wipe_observer() { qel::set_wipe_observer(nullptr); }
};
