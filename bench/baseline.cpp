// Baselines for the benchmark's figures: the summing loop as plain C++.
//   baseline loop       one loop on this thread
//   baseline threads N  twenty loops on N plain threads (0: one per processor)
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::int64_t sum_below(std::int64_t bound) {
    std::int64_t sum = 0;
    for (std::int64_t k = 0; k < bound; k++) {
        sum += k;
        asm("" : "+r"(sum));
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t bound = 4000000000;
    if (argc >= 2 && std::strcmp(argv[1], "loop") == 0) {
        std::printf("%lld\n", static_cast<long long>(sum_below(bound)));
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "threads") == 0) {
        unsigned n = argc >= 3 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
        if (n == 0) n = std::thread::hardware_concurrency();
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < n; ++t) {
            pool.emplace_back([&] {
                for (int i; (i = next++) < 20;) std::printf("%d %lld\n", i, static_cast<long long>(sum_below(bound)));
            });
        }
        for (auto& t : pool) t.join();
        return 0;
    }
    std::fprintf(stderr, "usage: baseline loop | baseline threads [N]\n");
    return 2;
}
