// Fibers: an execution context with a stack of its own, switched to explicitly.
// Each system has its own implementation file behind this interface.
#pragma once

#include <cstddef>
#include <system_error>

namespace rt::detail {

struct fiber {
    void* handle = nullptr;  // the saved stack pointer, or the system's fiber
};

// Makes the calling thread able to switch fibers; `self` then stands for the
// thread's own context. Returns the system's reason when it cannot.
std::error_code fiber_thread_init(fiber* self);

// Creates a fiber that will call entry(arg) when first switched to; entry never
// returns. The stack is `stack_size` bytes with a guard page below it. Returns
// the system's reason when it cannot provide them.
std::error_code fiber_create(fiber* f, std::size_t stack_size, void (*entry)(void*), void* arg);

// Saves the running context into `from` and continues `to`.
void fiber_switch(fiber* from, fiber* to);

}  // namespace rt::detail
