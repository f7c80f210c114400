// The edition is fixed by the build: BENCHMARK_ONE_PROCESSOR selects the
// one-processor edition, its absence the all-processors edition.
#include "benchmark.h"

namespace benchmark {

void main() {
#ifdef BENCHMARK_ONE_PROCESSOR
    rt::set_processor_limit(1);
#else
    rt::set_processor_limit(rt::processor_count());
#endif
    auto c = rt::chan<bool>::make();
    std::int64_t start = rt::wall_clock().sec;
    for (std::int64_t i = 0; i <= 19; i++) {
        rt::start(&test, c, i);
    }
    std::int64_t cnt = 0;
    for (;;) {
        if (!c.try_recv()) continue;
        if (cnt == 19) break;
        cnt++;
    }
    rt::print("main ok");
    std::int64_t end = rt::wall_clock().sec;
    rt::print("use ", end - start, " s");
}

void test(rt::chan<bool> c, std::int64_t n) {
    std::int64_t sum = 0;
    for (std::int64_t k = 0; k < 4000000000; k++) {
        sum += k;
        // Claims to change sum in its register, so that every addition is done at
        // run time: no folding, no closed formula, no vector lanes, no call.
        asm("" : "+r"(sum));
    }
    rt::print(n, sum);
    c.send(true);
}

}  // namespace benchmark
