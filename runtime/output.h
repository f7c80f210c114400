// The system's side of standard output; one implementation file per system.
#pragma once

#include <cstddef>

#include "runtime.h"

namespace rt::detail {

// Hands one formatted line to standard output. Called with the output lock held.
print_result write_stdout(const char* data, std::size_t size);

// Runs after the output lock is released, with the result of write_stdout.
void after_write(const print_result& r);

}  // namespace rt::detail
