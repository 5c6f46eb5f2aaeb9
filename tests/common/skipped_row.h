// A row of a table that cannot run here (it needs root, say): said in the
// test's output and recorded in its report, while the other rows run on.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>

inline void skip_row(const std::string &why)
{
    std::cout << "[  SKIPPED ] row: " << why << std::endl;
    ::testing::Test::RecordProperty("skipped_row", why);
}
