#pragma once

#include <cstddef>
#include <system_error>

namespace rt::detail {

// Ends the process at once with `status`, whatever other threads are doing.
[[noreturn]] void exit_process(int status);

// Ends the process because the system refused something that the runtime
// cannot run without: writes the line "<program>: the system refused <what>:
// <reason>" to standard error and exits with status 2.
[[noreturn]] void refused(const char* what, std::error_code why);

// The reason to give when an allocation fails.
inline std::error_code out_of_memory() { return std::make_error_code(std::errc::not_enough_memory); }

// Forms that line in `out` (cut to fit `size`, which is at least 1) and returns
// its length.
inline std::size_t refusal_line(char* out, std::size_t size, const char* program, const char* what,
                                const char* reason) {
    std::size_t n = 0;
    for (const char* part : {program, ": the system refused ", what, ": ", reason}) {
        for (; *part != '\0' && n < size - 1; ++part) out[n++] = *part;
    }
    out[n++] = '\n';
    return n;
}

}  // namespace rt::detail
