// On Linux a thread's sleep ends within microseconds of its due time.
#include <chrono>
#include <thread>

#include "sleep.h"

namespace rt::detail {

void sleep_ns(std::int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

}  // namespace rt::detail
