// The processor count follows the affinity mask that the process starts with,
// and a later change of the mask leaves it as it was.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>

#include "child_linux.h"

namespace {

// Runs the probe with an affinity mask of the first `k` processors allowed here;
// returns what it printed.
std::string probe_with(int k) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < k; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &mask);
            ++taken;
        }
    }
    return run_to_end(PROBE_PATH, [&] { sched_setaffinity(0, sizeof mask, &mask); }).out;
}

TEST(ProcessorCount, FollowsTheAffinityMaskAtStart) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int here = CPU_COUNT(&allowed);
    for (int k : {1, 2, here}) {
        if (k > here) continue;
        std::string n = std::to_string(k);
        EXPECT_EQ(probe_with(k), n + "\n" + n + "\n") << k << " processors";
    }
}

}  // namespace
