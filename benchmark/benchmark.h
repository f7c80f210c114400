// The benchmark: a driver and twenty summing tasks that it times.
#pragma once

#include <cstdint>

#include "../runtime/runtime.h"

namespace benchmark {

// The driver, run as the main task: fixes the processor limit of the edition,
// starts the twenty summing tasks, waits for their completions and prints the
// report.
void main();

// One summing task: adds the integers below 4,000,000,000, prints its index and
// the total, and reports its completion on c.
void test(rt::chan<bool> c, std::int64_t n);

}  // namespace benchmark
