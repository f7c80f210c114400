// Windows system time to Unix time: exact, and rounded down on both sides of 1970.
#include <gtest/gtest.h>

#include <cstdint>

#include "filetime.h"

namespace {

// Windows system time counts 100 ns units from 1601, and each case gives the Unix seconds and
// nanoseconds expected for one such count.
TEST(WallClock, WindowsSystemTimeToUnixSeconds) {
    // The count at the Unix epoch, 11644473600 seconds after 1601, as the case for 0 shows.
    constexpr std::uint64_t epoch = 116444736000000000;
    // One second in 100 ns units.
    constexpr std::uint64_t second = 10000000;
    struct {
        std::uint64_t filetime;
        std::int64_t sec;
        std::int32_t nsec;
    } cases[] = {
        {epoch, 0, 0},
        {epoch + 1, 0, 100},
        {epoch + second - 1, 0, 999999900},
        {epoch + second, 1, 0},
        {epoch - 1, -1, 999999900},
        {epoch - second, -1, 0},
        {epoch - second - 1, -2, 999999900},
        {0, -11644473600, 0},                                // 1 January 1601
        {134416800000000000, 1797206400, 0},                 // 14 December 2026
        {134416800000000000 + 5 * second + 1234567, 1797206405, 123456700},
        {UINT64_MAX, 1833029933770, 955161500},
    };
    // Before 1970 the seconds round down and nsec stays within 0 to 999999999: epoch - 1 gives -1
    // s and 999999900 ns.
    for (const auto& c : cases) {
        rt::wall_time t = rt::detail::wall_time_from_filetime(c.filetime);
        EXPECT_EQ(t.sec, c.sec) << c.filetime;
        EXPECT_EQ(t.nsec, c.nsec) << c.filetime;
    }
}

}  // namespace
