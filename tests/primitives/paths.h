// Both paths of the primitives under the same tests: a suite derived from
// path_test runs once on the portable code (forced) and once on the CPU's
// own instructions where this CPU has them.
#pragma once

#include "cpu_features.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

enum class path { portable, hardware };

inline void PrintTo(path p, std::ostream *os)
{
    *os << (p == path::portable ? "portable" : "hardware");
}

inline std::vector<path> paths_with(bool hardware)
{
    std::vector<path> p{path::portable};
    if (hardware)
        p.push_back(path::hardware);
    return p;
}

inline std::string path_name(const ::testing::TestParamInfo<path> &info)
{
    return info.param == path::portable ? "portable" : "hardware";
}

class path_test : public ::testing::TestWithParam<path> {
protected:
    void SetUp() override { qel::cpu::force_portable(GetParam() == path::portable); }
    void TearDown() override { qel::cpu::force_portable(false); }
};

// Runs fn with the portable path forced, then restores the CPU's choice.
template <typename Fn>
void on_portable_path(Fn &&fn)
{
    qel::cpu::force_portable(true);
    fn();
    qel::cpu::force_portable(false);
}
