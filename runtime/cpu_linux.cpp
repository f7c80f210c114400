// Logical processors on Linux: the processors in the affinity mask of the
// process's first thread, read once at start-up, which runs on that thread.
#include <sched.h>

#include <cerrno>
#include <cstdint>

#include "runtime.h"

namespace rt {
namespace {

std::int32_t count_processors() {
    // The mask may be wider than the C library's default set; grow the buffer
    // until the kernel accepts its size.
    for (int n = 1024; n <= (1 << 24); n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (set == nullptr) return 1;
        std::size_t size = CPU_ALLOC_SIZE(n);
        int rc = sched_getaffinity(0, size, set);
        int err = errno;
        int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return count > 0 ? count : 1;
        if (err != EINVAL) return 1;  // EINVAL: the buffer is too small, so widen it
    }
    return 1;
}

const std::int32_t processors_at_start = count_processors();

}  // namespace

std::int32_t processor_count() { return processors_at_start; }

}  // namespace rt
