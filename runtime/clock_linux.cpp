/*
 * Reads CLOCK_REALTIME as whole seconds and nanoseconds since the Unix epoch.
 */
#include <time.h>

#include "runtime.h"

namespace rt {

wall_time wall_clock() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

}  // namespace rt
