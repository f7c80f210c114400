// Fibers on Windows: the system's fiber API, which keeps each fiber's stack
// bounds and guard page as the system expects them.
#include <windows.h>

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

}  // namespace

void fiber_thread_init(fiber* self) {
    self->handle = ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
}

bool fiber_create(fiber* f, std::size_t stack_size, void (*entry)(void*), void* arg) {
    auto* s = new start{entry, arg};
    f->handle = CreateFiberEx(0, stack_size, FIBER_FLAG_FLOAT_SWITCH, &fiber_main, s);
    if (f->handle == nullptr) {
        delete s;
        return false;
    }
    return true;
}

void fiber_switch(fiber*, fiber* to) { SwitchToFiber(to->handle); }

}  // namespace rt::detail
