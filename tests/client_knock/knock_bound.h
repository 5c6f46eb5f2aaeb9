// A lower bound for one knock's send, for the scope of a test: a knock to a
// server that never accepts then ends soon instead of after the client's
// full bound.
#pragma once

// Defined beside the client's send; declared here only, since nothing but
// the tests changes it. ms > 0 replaces the bound, 0 gives the default back.
void set_knock_timeout_ms(int ms);

namespace knock_test {

// Lowers the bound to ms while it lives and puts the default back however
// the test leaves its scope.
class knock_bound_guard {
public:
    explicit knock_bound_guard(int ms) { set_knock_timeout_ms(ms); }
    ~knock_bound_guard() { set_knock_timeout_ms(0); }
    knock_bound_guard(const knock_bound_guard &) = delete;
    knock_bound_guard &operator=(const knock_bound_guard &) = delete;
};

} // namespace knock_test
