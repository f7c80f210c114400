// The form of a printed line: the values' text forms, one space between two
// neighbours, one line feed after the last.
#pragma once

#include <cstddef>

#include "runtime.h"

namespace rt::detail {

// Longest text form of a signed 64-bit integer: a minus sign and 19 digits.
inline constexpr std::size_t max_integer_size = 20;

// The exact length of the line that format_line writes.
std::size_t line_size(const value* values, std::size_t count);

// Writes the line to out, which holds line_size() bytes; returns its end.
char* format_line(const value* values, std::size_t count, char* out);

}  // namespace rt::detail
