// On Windows a plain sleep ends on a tick of the system timer, every 15.6 ms
// unless some program asks for more. The wait is on a high-resolution waitable
// timer instead (Windows 10 1803 and later); where the system refuses one, the
// process asks for a 1 ms timer period and waits on an ordinary waitable timer.
#include <windows.h>
#include <mmsystem.h>

#include "sleep.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace rt::detail {
namespace {

HANDLE make_timer() {
    HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (t != nullptr) return t;
    timeBeginPeriod(1);
    return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

}  // namespace

void sleep_ns(std::int64_t ns) {
    static const HANDLE timer = make_timer();
    LARGE_INTEGER due;
    due.QuadPart = -((ns + 99) / 100);  // relative, in 100 ns units
    if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer, INFINITE);
    } else {
        Sleep(static_cast<DWORD>((ns + 999'999) / 1'000'000));
    }
}

}  // namespace rt::detail
