#pragma once

namespace rt::detail {

// Ends the process at once with `status`, whatever other threads are doing.
[[noreturn]] void exit_process(int status);

}  // namespace rt::detail
