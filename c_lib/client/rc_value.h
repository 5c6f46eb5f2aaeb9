// Where the knock client's rc reader ends a variable's value. The desktop
// application asks the same rule, so that the server its cards show and
// probe is the one the knock reads.
#pragma once

#include <cstddef>
#include <string_view>

// A value starts at the first character after the name that is not white
// space and ends before the first of these: a value never holds a blank,
// and whatever follows it on the line is a comment.
constexpr const char RC_VALUE_END_CHARS[] = " \t\r\n;#";

// Length of the value that starts at value: its characters before the first
// that ends it, or all of them.
constexpr std::size_t rc_value_length(std::string_view value)
{
    const std::size_t end = value.find_first_of(RC_VALUE_END_CHARS);
    return end == std::string_view::npos ? value.size() : end;
}
