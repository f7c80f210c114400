// Windows system time (100-nanosecond intervals since 1 January 1601) to Unix
// time, rounded down for any date, before 1970 too.
#pragma once

#include <cstdint>

#include "runtime.h"

namespace rt::detail {

constexpr wall_time wall_time_from_filetime(std::uint64_t ft) {
    constexpr std::uint64_t unix_epoch = 116444736000000000;  // 1970-01-01 in intervals
    constexpr std::uint64_t per_second = 10000000;
    if (ft >= unix_epoch) {
        std::uint64_t d = ft - unix_epoch;
        return {static_cast<std::int64_t>(d / per_second), static_cast<std::int32_t>(d % per_second * 100)};
    }
    std::uint64_t d = unix_epoch - ft;
    std::uint64_t sec = (d + per_second - 1) / per_second;  // whole seconds back, rounded away from 1970
    return {-static_cast<std::int64_t>(sec), static_cast<std::int32_t>((sec * per_second - d) * 100)};
}

}  // namespace rt::detail
