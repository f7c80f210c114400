// The runtime: lightweight tasks on a pool of processor threads, an unbuffered
// channel, serialised line printing and a wall clock.
//
// Every call below except processor_count() and wall_clock() is a call into the
// scheduler: it is made from a task, and it is where a task that has used up its
// time slice gives up its processor thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "exit.h"
#include "fifo.h"

namespace rt {

// ---- scheduler -------------------------------------------------------------

// The most processor threads that may run tasks at once.
inline constexpr std::int64_t max_processors = 1024;

// Logical processors available to the process, counted once as it started.
std::int32_t processor_count();

// Sets how many processor threads may run tasks at once: values above 1024 are
// cut to 1024, values below 1 leave the limit as it is. The new limit is in force
// when the call returns. Returns the previous limit.
std::int64_t set_processor_limit(std::int64_t n);

namespace detail {
struct task;
void start_task(void (*entry)(void*), void* arg);
// A preemption point: gives up the processor thread if the task's slice is over.
void checkpoint();
// Parks the calling task; `release(arg)` runs once the task is off its stack.
void park(void (*release)(void*), void* arg);
// Parks the calling task and unlocks m once the task is off its stack.
inline void park_unlocking(std::mutex& m) {
    park([](void* p) { static_cast<std::mutex*>(p)->unlock(); }, &m);
}
// Makes a parked task runnable again.
void ready(task* t);
task* current();
}  // namespace detail

// Starts fn(a, b) as a new task and returns at once; the task gets its own
// copies of both arguments.
template <class A, class B>
void start(void (*fn)(A, B), A a, B b) {
    struct call {
        void (*fn)(A, B);
        A a;
        B b;
        static void run(void* p) {
            call* self = static_cast<call*>(p);
            auto f = self->fn;
            A x = std::move(self->a);
            B y = std::move(self->b);
            delete self;
            f(std::move(x), std::move(y));
        }
    };
    call* c = new (std::nothrow) call{fn, std::move(a), std::move(b)};
    if (c == nullptr) {
        detail::refused("memory for a new task", detail::out_of_memory());
    }
    detail::start_task(&call::run, c);
}

// Runs fn as a task and returns once it has returned (tasks it started may
// still be running). The process entry runs the program's main task this way.
void run(void (*fn)());

// ---- channel -----------------------------------------------------------------

// An unbuffered channel. Copies of a chan refer to the same channel; a channel is
// never freed. A send completes only when a receiver takes its value; waiting
// senders are taken in the order in which they came.
template <class T>
class chan {
    struct sender {
        detail::task* t;
        T value;
        sender* next;
    };
    struct state {
        std::mutex m;
        detail::fifo<sender> senders;
    };
    state* s_;
    explicit chan(state* s) : s_(s) {}

public:
    static chan make() { return chan(new state); }

    // Blocks until a receiver takes v.
    void send(T v) const {
        detail::checkpoint();
        sender me{detail::current(), std::move(v), nullptr};
        s_->m.lock();
        s_->senders.push(&me);
        detail::park_unlocking(s_->m);
    }

    // Takes a value if a sender is waiting, and then makes that sender runnable.
    // Never waits. Returns whether it took a value; the value goes to *out when
    // out is not null.
    bool try_recv(T* out = nullptr) const {
        detail::checkpoint();
        std::unique_lock lk(s_->m);
        sender* w = s_->senders.pop();
        if (w == nullptr) return false;
        if (out != nullptr) *out = std::move(w->value);
        detail::task* t = w->t;  // w lives on the sender's stack: not touched after this
        lk.unlock();
        detail::ready(t);
        return true;
    }
};

// ---- printing ----------------------------------------------------------------

// One value of a printed line: a signed 64-bit integer or a text.
struct value {
    bool is_text;
    std::int64_t integer;
    std::string_view text;

    constexpr value(std::int64_t v) : is_text(false), integer(v), text() {}
    constexpr value(std::int32_t v) : value(static_cast<std::int64_t>(v)) {}
    constexpr value(std::string_view s) : is_text(true), integer(0), text(s) {}
    constexpr value(const char* s) : value(std::string_view(s)) {}
};

// What a print wrote: the bytes handed to the system, and 0 or the error
// (a system error code, or one of the codes below).
struct print_result {
    std::int64_t bytes;
    int error;
};
inline constexpr int short_write = -1;     // the system took part of the line
inline constexpr int unexpected_end = -2;  // a write took nothing and reported no error

// Forms one line from the values (their text forms, one space between two,
// a line feed after the last) and writes it to standard output in one write
// operation, under the output lock. On Linux a broken pipe ends the process by
// SIGPIPE.
print_result print_line(std::initializer_list<value> values);

template <class... V>
print_result print(const V&... v) {
    return print_line({value(v)...});
}

// ---- wall clock ----------------------------------------------------------------

// A reading of the real-time clock: seconds since the Unix epoch, rounded down,
// and the nanoseconds within that second (0 to 999,999,999).
struct wall_time {
    std::int64_t sec;
    std::int32_t nsec;
};
wall_time wall_clock();

}  // namespace rt
