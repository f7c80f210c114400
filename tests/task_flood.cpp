// Caps its own address space a little above what it uses, then starts tasks
// that never end until the system refuses what a new task needs.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "runtime.h"

namespace {

void wait_forever(rt::chan<bool> c, std::int64_t) { c.send(true); }

}  // namespace

int main() {
    rt::run([] {
        rt::set_processor_limit(1);
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0) return;
        const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (8 << 20);
        const rlimit r{cap, cap};
        if (setrlimit(RLIMIT_AS, &r) != 0) return;
        auto c = rt::chan<bool>::make();
        for (std::int64_t i = 0;; ++i) rt::start(&wait_forever, c, i);
    });
}
