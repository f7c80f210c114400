// The runtime's scheduler, channel and line form, exercised from real tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line.h"
#include "runtime.h"

namespace {

using clk = std::chrono::steady_clock;

// Busy for `ms` milliseconds without calling into the runtime.
void spin_for(int ms) {
    auto until = clk::now() + std::chrono::milliseconds(ms);
    while (clk::now() < until) {
    }
}

// Raises `peak` to `v` if it is higher.
void raise(std::atomic<int>& peak, int v) {
    int p = peak.load();
    while (v > p && !peak.compare_exchange_weak(p, v)) {
    }
}

std::string line(std::initializer_list<rt::value> values) {
    std::string s(rt::detail::line_size(values.begin(), values.size()), '\0');
    char* end = rt::detail::format_line(values.begin(), values.size(), s.data());
    EXPECT_EQ(end, s.data() + s.size());
    return s;
}

TEST(LineForm, BytesOfEveryLineKindAndIntegerEdges) {
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t total = 7999999998000000000;
    struct {
        std::string got;
        std::string want;
    } cases[] = {
        {line({std::int64_t{0}, total}), "0 7999999998000000000\n"},
        {line({std::int64_t{15}, total}), "15 7999999998000000000\n"},
        {line({"main ok"}), "main ok\n"},
        {line({"use ", std::int64_t{12}, " s"}), "use  12  s\n"},
        {line({"use ", std::int64_t{0}, " s"}), "use  0  s\n"},
        {line({"use ", std::int64_t{-1}, " s"}), "use  -1  s\n"},
        {line({"use ", min, " s"}), "use  -9223372036854775808  s\n"},
        {line({max}), "9223372036854775807\n"},
        {line({std::int64_t{-10}}), "-10\n"},
        {line({std::int64_t{1000000}}), "1000000\n"},
        {line({"a", "b"}), "a b\n"},
        {line({"", ""}), " \n"},
        {line({}), "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(line({std::int64_t{0}, total}).size(), 22u);
    EXPECT_EQ(line({std::int64_t{15}, total}).size(), 23u);
}

TEST(ProcessorLimit, CutTo1024AndReturnsThePreviousLimit) {
    static std::vector<std::int64_t> got;
    rt::run([] {
        rt::set_processor_limit(3);
        for (std::int64_t n : std::initializer_list<std::int64_t>{5000, 1024, 0, -7, 1025, 2, 2, std::numeric_limits<std::int64_t>::max()}) {
            got.push_back(rt::set_processor_limit(n));
        }
        got.push_back(rt::set_processor_limit(1));
    });
    // 0 and negative values leave the limit as it is.
    std::vector<std::int64_t> want{3, 1024, 1024, 1024, 1024, 1024, 2, 2, 1024};
    EXPECT_EQ(got, want);
}

// Tasks that run in short stretches between calls into the runtime; `active`
// counts those inside a stretch, so it can never exceed the processor limit.
struct worker_stats {
    std::atomic<int> active{0};
    std::atomic<int> peak{0};
};

void worker(worker_stats* s, rt::chan<std::int64_t> done) {
    auto idle = rt::chan<bool>::make();
    auto until = clk::now() + std::chrono::milliseconds(60);
    while (clk::now() < until) {
        raise(s->peak, ++s->active);
        auto stretch = clk::now() + std::chrono::microseconds(200);
        while (clk::now() < stretch) {
        }
        --s->active;
        idle.try_recv();  // a call into the runtime: a preemption point
    }
    done.send(1);
}

TEST(Scheduler, NeverMoreTasksRunThanTheLimit) {
    static worker_stats s;
    rt::run([] {
        rt::set_processor_limit(3);
        auto done = rt::chan<std::int64_t>::make();
        for (int k = 0; k < 12; ++k) rt::start(&worker, &s, done);
        for (int k = 0; k < 12;) k += done.try_recv();
    });
    EXPECT_LE(s.peak.load(), 3);
    if (std::thread::hardware_concurrency() >= 4) {
        EXPECT_EQ(s.peak.load(), 3);
    }
}

TEST(Scheduler, LoweredLimitIsInForceWhenTheCallReturns) {
    static worker_stats s;
    static int active_after = -1;
    static int peak_after = -1;
    rt::run([] {
        rt::set_processor_limit(4);
        auto done = rt::chan<std::int64_t>::make();
        for (int k = 0; k < 3; ++k) rt::start(&worker, &s, done);
        spin_for(20);  // the workers are running now
        rt::set_processor_limit(1);
        active_after = s.active.load();
        s.peak = 0;
        spin_for(30);  // no call into the runtime: nothing else may run
        peak_after = s.peak.load();
        for (int k = 0; k < 3;) k += done.try_recv();
    });
    EXPECT_EQ(active_after, 0);
    EXPECT_EQ(peak_after, 0);
}

// Spins without calling into the runtime until *release is set.
void spin_until(std::atomic<bool>* release, std::atomic<int>* running) {
    ++*running;
    while (!release->load()) {
    }
    --*running;
}

TEST(ProcessorLimit, LoweredFromOutsideAnyTaskReturnsOnceTheLimitHolds) {
    // Three call-free tasks hold three processor threads; the limit goes to 2
    // from a thread that is no task. One task ends soon after, which is enough:
    // the call must return then, while the other two still spin.
    static std::atomic<bool> release[3];
    static std::atomic<int> running{0};
    rt::run([] {
        rt::set_processor_limit(3);
        for (auto& r : release) rt::start(&spin_until, &r, &running);
    });
    while (running.load() < 3) std::this_thread::yield();

    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread others([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release[0] = true;
        // Should the call not return, the other two end after a while, and the
        // call with them.
        std::unique_lock lk(m);
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return returned; });
        release[1] = true;
        release[2] = true;
    });
    rt::set_processor_limit(2);
    const bool others_spinning = !release[1].load();
    {
        std::lock_guard lk(m);
        returned = true;
    }
    cv.notify_one();
    others.join();
    while (running.load() > 0) std::this_thread::yield();
    EXPECT_TRUE(others_spinning) << "the call returned only when the other tasks ended";
}

std::atomic<int> call_free_running{0};
std::atomic<int> call_free_peak{0};

// A loop that makes no call into the runtime, then a completion.
void call_free_task(rt::chan<std::int64_t> c, std::int64_t n) {
    raise(call_free_peak, ++call_free_running);
    spin_for(30);
    --call_free_running;
    c.send(n);
}

TEST(Scheduler, PollingDriverAndCallFreeLoopsFinishUnderLimitOne) {
    // Only preemption at the driver's receive attempts lets the tasks run; the
    // tasks finish while the driver is off its processor, and wait in their sends.
    static std::vector<std::int64_t> got;
    rt::run([] {
        rt::set_processor_limit(1);
        auto c = rt::chan<std::int64_t>::make();
        for (std::int64_t i = 0; i < 6; ++i) rt::start(&call_free_task, c, i);
        std::int64_t v;
        while (got.size() < 6) {
            if (c.try_recv(&v)) got.push_back(v);
        }
    });
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(call_free_peak.load(), 1);
}

void send_index(rt::chan<std::int64_t> c, std::int64_t n) { c.send(n); }

TEST(Channel, WaitingSendersAreTakenInOrder) {
    static std::vector<std::int64_t> got;
    rt::run([] {
        rt::set_processor_limit(1);
        auto c = rt::chan<std::int64_t>::make();
        for (std::int64_t i = 0; i < 5; ++i) rt::start(&send_index, c, i);
        spin_for(30);  // the slice ends here; the first attempt gives way to the senders
        std::int64_t v;
        while (got.size() < 5) {
            if (c.try_recv(&v)) got.push_back(v);
        }
    });
    EXPECT_EQ(got, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
}

TEST(Channel, EveryValueIsTakenOnceFromManyProcessors) {
    static std::vector<std::int64_t> got;
    static bool empty_before = false;
    rt::run([] {
        rt::set_processor_limit(8);
        auto c = rt::chan<std::int64_t>::make();
        empty_before = !c.try_recv();
        for (std::int64_t i = 0; i < 500; ++i) rt::start(&send_index, c, i);
        std::int64_t v;
        while (got.size() < 500) {
            if (c.try_recv(&v)) got.push_back(v);
        }
    });
    EXPECT_TRUE(empty_before);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 500u);
    for (std::int64_t i = 0; i < 500; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

// Under a limit of 1 the polling driver and two measuring tasks take turns on the
// one processor, each turn a time slice ended by preemption. All three log their
// calls into the runtime here; only one of them runs at a time, so the log holds
// the calls in order, and a turn ends where another one's call follows.
//
// A slice is wall time from the switch to the task, so a pause that the host
// makes in the middle of a turn leaves its length as it is. Pauses at its edges
// do not: one between the switch and the turn's first call, or between its last
// call and the switch away, hides part of the turn, and one that spans the end of
// the slice keeps the mark unseen until the thread runs again. So a turn measures
// the slice only where three gaps are at most a millisecond: the one before its
// first call, the one between its last two calls (the mark came in it) and the
// one after its last call.
struct turn {
    int who;  // 0 for the driver
    clk::time_point first, last;
    bool whole;      // begun with a short gap, and ended by preemption
    bool mark_seen;  // the gap between its last two calls is short
    bool steady;     // set when the next turn begins
};
std::vector<turn> turns;
int steady_turns = 0;

void log_call(int who) {
    const auto now = clk::now();
    if (turns.empty()) {
        turns.push_back({who, now, now, false, true, false});  // began before its first call
        return;
    }
    turn& t = turns.back();
    const bool short_gap = now - t.last <= std::chrono::milliseconds(1);
    if (t.who == who) {
        t.mark_seen = short_gap;
        t.last = now;
        return;
    }
    t.steady = t.whole && t.mark_seen && short_gap;
    steady_turns += t.steady;
    turns.push_back({who, now, now, short_gap, true, false});
}

void measure_slices(int who, rt::chan<bool> done) {
    auto idle = rt::chan<bool>::make();
    for (;;) {
        log_call(who);
        if (steady_turns >= 50 || turns.size() >= 3000) break;
        idle.try_recv();
    }
    turns.back().whole = false;  // ends in the send, not by preemption
    done.send(true);
}

TEST(TimeSlice, EndsSoonAfterTenMilliseconds) {
    turns.clear();
    steady_turns = 0;
    rt::run([] {
        rt::set_processor_limit(1);
        auto done = rt::chan<bool>::make();
        rt::start(&measure_slices, 1, done);
        rt::start(&measure_slices, 2, done);
        for (int k = 0; k < 2;) {
            log_call(0);
            k += done.try_recv();
        }
    });
    std::vector<std::int64_t> slices;  // in microseconds
    for (const turn& t : turns) {
        if (t.steady) slices.push_back(std::chrono::duration_cast<std::chrono::microseconds>(t.last - t.first).count());
    }
    std::sort(slices.begin(), slices.end());
    std::string seen = "slices in microseconds:";
    for (std::int64_t us : slices) seen += " " + std::to_string(us);
    if (slices.size() < 25) {
        GTEST_SKIP() << "the host paused the processor thread at the edges of all but " << slices.size() << " of "
                     << turns.size() << " turns, and 25 are needed; " << seen;
    }
    const std::int64_t median = slices[slices.size() / 2];
    EXPECT_GE(median, 10'000) << seen;
    EXPECT_LE(median, 15'000) << seen;
    std::printf("median slice %.3f ms of %zu steady turns in %zu\n", static_cast<double>(median) / 1000,
                slices.size(), turns.size());
}

}  // namespace
