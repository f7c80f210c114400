// The monitor's wait, as exact as the system can make it; one implementation
// file per system.
#pragma once

#include <cstdint>

namespace rt::detail {

// Sleeps the calling thread for `ns` nanoseconds, or a little longer.
void sleep_ns(std::int64_t ns);

}  // namespace rt::detail
