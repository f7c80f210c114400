/*
 * Reads the system time on Windows and converts it to Unix time.
 */
#include <windows.h>

#include "filetime.h"
#include "runtime.h"

namespace rt {

wall_time wall_clock() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // Joins the two 32-bit halves into one count.
    return detail::wall_time_from_filetime(static_cast<std::uint64_t>(ft.dwHighDateTime) << 32 |
                                           ft.dwLowDateTime);
}

}  // namespace rt
