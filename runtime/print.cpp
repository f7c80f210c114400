// Print a line: format in a buffer of the call's own, then write the whole line
// under one process-wide output lock. The lock parks a task that waits for it,
// so waiting gives up the processor thread; waiters get the lock in turn.
#include <cstring>
#include <memory>
#include <mutex>

#include "fifo.h"
#include "line.h"
#include "output.h"
#include "runtime.h"

namespace rt::detail {
namespace {

std::size_t integer_size(std::int64_t v) {
    std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::size_t n = v < 0 ? 2 : 1;
    while (u >= 10) {
        u /= 10;
        ++n;
    }
    return n;
}

char* format_integer(std::int64_t v, char* out) {
    // The magnitude as unsigned, so that the most negative value is exact too.
    std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    char digits[max_integer_size];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    std::size_t n = static_cast<std::size_t>(digits + sizeof digits - p);
    std::memcpy(out, p, n);
    return out + n;
}

// The output lock. A task that finds it held queues itself and parks; unlock
// hands the lock straight to the first in the queue.
class output_lock {
    struct waiter {
        task* t;
        waiter* next;
    };
    std::mutex m_;
    bool held_ = false;
    fifo<waiter> waiters_;

public:
    void lock() {
        m_.lock();
        if (!held_) {
            held_ = true;
            m_.unlock();
            return;
        }
        waiter me{current(), nullptr};
        waiters_.push(&me);
        park_unlocking(m_);  // woken as the holder
    }

    void unlock() {
        std::unique_lock lk(m_);
        waiter* w = waiters_.pop();
        if (w == nullptr) {
            held_ = false;
            return;
        }
        task* t = w->t;
        lk.unlock();
        ready(t);
    }
};

output_lock& stdout_lock() {
    static output_lock* l = new output_lock;
    return *l;
}

}  // namespace

std::size_t line_size(const value* values, std::size_t count) {
    std::size_t n = count;  // the spaces between values and the line feed
    if (count == 0) n = 1;
    for (std::size_t k = 0; k < count; ++k) {
        n += values[k].is_text ? values[k].text.size() : integer_size(values[k].integer);
    }
    return n;
}

char* format_line(const value* values, std::size_t count, char* out) {
    for (std::size_t k = 0; k < count; ++k) {
        if (k != 0) *out++ = ' ';
        const value& v = values[k];
        if (v.is_text) {
            if (!v.text.empty()) std::memcpy(out, v.text.data(), v.text.size());
            out += v.text.size();
        } else {
            out = format_integer(v.integer, out);
        }
    }
    *out++ = '\n';
    return out;
}

}  // namespace rt::detail

namespace rt {

print_result print_line(std::initializer_list<value> values) {
    using namespace detail;
    checkpoint();
    std::size_t size = line_size(values.begin(), values.size());
    char small[256];
    std::unique_ptr<char[]> large;
    char* buf = small;
    if (size > sizeof small) {
        large.reset(new char[size]);
        buf = large.get();
    }
    format_line(values.begin(), values.size(), buf);

    output_lock& l = stdout_lock();
    l.lock();
    print_result r = write_stdout(buf, size);
    l.unlock();
    after_write(r);
    return r;
}

}  // namespace rt
