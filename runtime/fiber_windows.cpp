// Fibers on Windows: the system's fiber API, which keeps each fiber's stack
// bounds and guard page as the system expects them.
#include <windows.h>

#include <new>

#include "exit.h"
#include "fiber.h"

namespace rt::detail {
namespace {

struct start {
    void (*entry)(void*);
    void* arg;
};

VOID WINAPI fiber_main(LPVOID p) {
    start s = *static_cast<start*>(p);
    delete static_cast<start*>(p);
    s.entry(s.arg);
}

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

std::error_code fiber_thread_init(fiber* self) {
    self->handle = ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
    return self->handle == nullptr ? last_error() : std::error_code();
}

std::error_code fiber_create(fiber* f, std::size_t stack_size, void (*entry)(void*), void* arg) {
    auto* s = new (std::nothrow) start{entry, arg};
    if (s == nullptr) return out_of_memory();
    f->handle = CreateFiberEx(0, stack_size, FIBER_FLAG_FLOAT_SWITCH, &fiber_main, s);
    if (f->handle == nullptr) {
        std::error_code why = last_error();
        delete s;
        return why;
    }
    return {};
}

void fiber_switch(fiber*, fiber* to) { SwitchToFiber(to->handle); }

}  // namespace rt::detail
