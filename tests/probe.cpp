// Prints the runtime's processor count, narrows its own affinity to one
// processor, and prints the count again.
#include <sched.h>

#include <cstdio>

#include "runtime.h"

int main() {
    std::printf("%d\n", rt::processor_count());
    cpu_set_t one;
    CPU_ZERO(&one);
    sched_getaffinity(0, sizeof one, &one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &one)) {
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            break;
        }
    }
    sched_setaffinity(0, sizeof one, &one);
    std::printf("%d\n", rt::processor_count());
}
