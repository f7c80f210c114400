// Logical processors on Windows: the processors in the process's affinity mask
// (so at most 64), else the system's processor count; read once at start-up.
#include <windows.h>

#include <bit>
#include <cstdint>

#include "runtime.h"

namespace rt {
namespace {

std::int32_t count_processors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return std::popcount(static_cast<std::uint64_t>(process));
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<std::int32_t>(info.dwNumberOfProcessors) : 1;
}

const std::int32_t processors_at_start = count_processors();

}  // namespace

std::int32_t processor_count() { return processors_at_start; }

}  // namespace rt
