// The scheduler: tasks on fibers, a FIFO run queue, processor threads created on
// demand up to the processor limit, and a monitor that ends time slices.
//
// A processor thread runs the loop in proc_main on its own stack. It takes the
// task at the head of the run queue and switches to it; the task switches back
// when it ends, parks or yields, and the processor thread then finishes what the
// task asked for (requeue it, run its release step, recycle it) from its own
// stack, so that no other thread can resume a task that is still on its stack.
//
// The processor limit is a maximum: when the system refuses a new processor
// thread, the scheduler goes on with the ones it has and asks again the next time
// it wants one. Only when it cannot get the first processor thread, the monitor
// or a task's stack does the process end, with a line on standard error.
//
// The monitor is a thread outside the pool. A processor publishes, each time it
// switches to a task, a new generation with a "running" bit and the time the run
// began; the monitor sets the "marked" bit of a generation that has run for a
// time slice. Every call into the runtime checks that bit of its own processor.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "exit.h"
#include "fiber.h"
#include "fifo.h"
#include "runtime.h"
#include "sleep.h"

namespace rt::detail {

struct task {
    fiber ctx;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
    task* next = nullptr;
};

namespace {

constexpr std::size_t stack_size = 64 * 1024;
constexpr std::int64_t time_slice_ns = 10'000'000;

constexpr std::uint64_t marked = 1;
constexpr std::uint64_t running = 2;
constexpr std::uint64_t generation = 4;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a task asks of its processor thread when it switches back to it.
enum class request { yield, park, end };

struct proc {
    std::atomic<std::uint64_t> state{0};  // generation | running | marked
    std::atomic<std::int64_t> since{0};   // when the current run began
    fiber self;
    task* current = nullptr;
    request req = request::yield;
    void (*release)(void*) = nullptr;
    void* release_arg = nullptr;
    // Idle: asleep on its own condition variable until a waker sets `wake`.
    std::condition_variable cv;
    bool wake = false;
    proc* next_idle = nullptr;
};

thread_local proc* this_proc = nullptr;

// Reads the processor of the running task. Opaque to the optimiser, so that a task
// that moved to another thread between two calls never sees a cached value.
[[gnu::noipa]] proc* current_proc() { return this_proc; }

// Runs f on a thread of its own; returns the system's reason when it refuses one.
template <class F>
std::error_code start_thread(F f) {
    try {
        std::thread(std::move(f)).detach();
        return {};
    } catch (const std::system_error& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

struct scheduler {
    std::mutex m;
    fifo<task> runnable;
    task* free_tasks = nullptr;
    std::int64_t limit = 1;
    std::int64_t busy = 0;     // processor threads running a task
    std::int64_t threads = 0;  // processor threads started, running or not yet
    proc* idle = nullptr;
    // The processors whose threads run, for the monitor; each is added by its
    // own thread.
    std::atomic<int> nprocs{0};
    std::atomic<proc*> procs[max_processors] = {};
    std::condition_variable limit_cv;  // for callers outside any task
    int limit_waiters = 0;

    // With m held, after a task was queued or the limit was raised: wakes an idle
    // processor thread, or starts one, while fewer than the limit are busy.
    void kick() {
        if (busy >= limit || runnable.empty()) return;
        if (idle != nullptr) {
            proc* p = idle;
            idle = p->next_idle;
            p->wake = true;
            p->cv.notify_one();
            return;
        }
        if (threads < limit) start_processor();
    }

    // With m held: starts one more processor thread. When the system refuses it,
    // the threads already started take the queued tasks in turn.
    void start_processor() {
        proc* p = new (std::nothrow) proc;
        std::error_code why = p != nullptr ? start_thread([this, p] { proc_main(p); }) : out_of_memory();
        if (!why) {
            ++threads;
            return;
        }
        delete p;
        if (threads == 0) refused("a processor thread", why);
    }

    void proc_main(proc* p);
    void monitor();
};

scheduler& sched() {
    static scheduler* s = [] {
        auto* s = new scheduler;
        std::int64_t n = processor_count();
        s->limit = n < 1 ? 1 : n > max_processors ? max_processors : n;
        if (std::error_code why = start_thread([s] { s->monitor(); })) refused("the monitor thread", why);
        return s;
    }();
    return *s;
}

void scheduler::proc_main(proc* p) {
    this_proc = p;
    if (std::error_code why = fiber_thread_init(&p->self)) refused("a fiber for a processor thread", why);
    std::unique_lock lk(m);
    int n = nprocs.load(std::memory_order_relaxed);
    procs[n].store(p, std::memory_order_release);
    nprocs.store(n + 1, std::memory_order_release);
    for (;;) {
        if (runnable.empty() || busy >= limit) {
            p->wake = false;
            p->next_idle = idle;
            idle = p;
            p->cv.wait(lk, [p] { return p->wake; });
            continue;
        }
        task* t = runnable.pop();
        ++busy;
        lk.unlock();

        p->current = t;
        std::uint64_t gen = (p->state.load(std::memory_order_relaxed) & ~(generation - 1)) + generation;
        p->since.store(now_ns(), std::memory_order_relaxed);
        p->state.store(gen | running, std::memory_order_release);
        fiber_switch(&p->self, &t->ctx);
        p->state.store(gen, std::memory_order_relaxed);
        p->current = nullptr;

        if (p->req == request::park) p->release(p->release_arg);
        lk.lock();
        --busy;
        if (p->req == request::yield) {
            runnable.push(t);
        } else if (p->req == request::end) {
            t->next = free_tasks;
            free_tasks = t;
        }
        if (limit_waiters > 0 && busy <= limit) limit_cv.notify_all();
    }
}

void scheduler::monitor() {
    for (;;) {
        std::int64_t now = now_ns();
        std::int64_t wake_at = now + time_slice_ns;
        int n = nprocs.load(std::memory_order_acquire);
        for (int i = 0; i < n; ++i) {
            proc* p = procs[i].load(std::memory_order_acquire);
            std::uint64_t s = p->state.load(std::memory_order_acquire);
            if ((s & running) == 0 || (s & marked) != 0) continue;
            std::int64_t due = p->since.load(std::memory_order_relaxed) + time_slice_ns;
            if (due <= now) {
                // Fails if the processor has moved on to another run meanwhile.
                p->state.compare_exchange_strong(s, s | marked, std::memory_order_relaxed);
            } else if (due < wake_at) {
                wake_at = due;
            }
        }
        sleep_ns(wake_at - now);
    }
}

// Switches from the running task back to its processor thread.
void switch_out(request r) {
    proc* p = current_proc();
    p->req = r;
    fiber_switch(&p->current->ctx, &p->self);
}

void task_main(void* arg) {
    task* t = static_cast<task*>(arg);
    for (;;) {  // a task object is reused for later starts once its routine ends
        t->entry(t->arg);
        switch_out(request::end);
    }
}

}  // namespace

void checkpoint() {
    proc* p = current_proc();
    if (p != nullptr && (p->state.load(std::memory_order_relaxed) & marked) != 0) {
        switch_out(request::yield);
    }
}

task* current() { return current_proc()->current; }

void park(void (*release)(void*), void* arg) {
    proc* p = current_proc();
    p->release = release;
    p->release_arg = arg;
    switch_out(request::park);
}

void ready(task* t) {
    scheduler& s = sched();
    std::lock_guard lk(s.m);
    s.runnable.push(t);
    s.kick();
}

void start_task(void (*entry)(void*), void* arg) {
    checkpoint();
    scheduler& s = sched();
    std::unique_lock lk(s.m);
    task* t = s.free_tasks;
    if (t != nullptr) {
        s.free_tasks = t->next;
    } else {
        lk.unlock();
        t = new (std::nothrow) task;
        if (t == nullptr) refused("memory for a new task", out_of_memory());
        if (std::error_code why = fiber_create(&t->ctx, stack_size, &task_main, t)) {
            delete t;
            refused("a stack for a new task", why);
        }
        lk.lock();
    }
    t->entry = entry;
    t->arg = arg;
    s.runnable.push(t);
    s.kick();
}

}  // namespace rt::detail

namespace rt {

std::int64_t set_processor_limit(std::int64_t n) {
    using namespace detail;
    scheduler& s = sched();
    std::unique_lock lk(s.m);
    std::int64_t previous = s.limit;
    if (n < 1 || n == previous) return previous;
    s.limit = n > max_processors ? max_processors : n;
    for (std::int64_t k = s.busy; k < s.limit; ++k) s.kick();
    if (s.busy <= s.limit) return previous;

    // More tasks run than the new limit allows: end their slices now, and wait
    // until enough of them have given up their processor threads.
    proc* self = current_proc();
    for (int i = 0; i < s.nprocs.load(std::memory_order_relaxed); ++i) {
        proc* p = s.procs[i].load(std::memory_order_relaxed);
        if (p == self) continue;
        std::uint64_t st = p->state.load(std::memory_order_relaxed);
        if ((st & running) != 0) p->state.compare_exchange_strong(st, st | marked);
    }
    if (self != nullptr) {
        // A requeued task is taken again only while fewer than the limit are busy.
        lk.unlock();
        switch_out(request::yield);
    } else {
        ++s.limit_waiters;
        s.limit_cv.wait(lk, [&s] { return s.busy <= s.limit; });
        --s.limit_waiters;
    }
    return previous;
}

void run(void (*fn)()) {
    struct shared {
        void (*fn)();
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } sh;
    sh.fn = fn;
    detail::start_task(
        [](void* p) {
            auto* sh = static_cast<shared*>(p);
            sh->fn();
            std::lock_guard lk(sh->m);
            sh->done = true;
            sh->cv.notify_one();
        },
        &sh);
    std::unique_lock lk(sh.m);
    sh.cv.wait(lk, [&sh] { return sh.done; });
}

}  // namespace rt
