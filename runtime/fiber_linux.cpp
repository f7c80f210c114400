// Fibers on Linux x86-64: a stack from mmap with a guard page, and a switch that
// saves what the System V ABI makes callee-saved: rbx, rbp, r12-r15, the stack
// pointer, and the MXCSR and x87 control words.
#include "fiber.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

extern "C" void rt_fiber_switch(void** save_sp, void* load_sp);
extern "C" void rt_fiber_start();

asm(R"(
    .text
    .globl rt_fiber_switch
    .type rt_fiber_switch, @function
rt_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size rt_fiber_switch, .-rt_fiber_switch

    .globl rt_fiber_start
    .type rt_fiber_start, @function
rt_fiber_start:
    movq %r12, %rdi
    callq *%r13
    ud2
    .size rt_fiber_start, .-rt_fiber_start
)");

namespace rt::detail {

std::error_code fiber_thread_init(fiber*) { return {}; }

std::error_code fiber_create(fiber* f, std::size_t stack_size, void (*entry)(void*), void* arg) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    stack_size = (stack_size + page - 1) / page * page;
    void* base = mmap(nullptr, stack_size + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return {errno, std::generic_category()};
    if (mprotect(base, page, PROT_NONE) != 0) {
        std::error_code why{errno, std::generic_category()};
        munmap(base, stack_size + page);
        return why;
    }
    // The first switch to the fiber pops the frame laid out here and returns into
    // rt_fiber_start, which calls entry(arg) from r13 and r12 with the stack
    // aligned as the ABI wants it at a call.
    auto* top = reinterpret_cast<std::uint64_t*>(static_cast<char*>(base) + page + stack_size);
    std::uint64_t* sp = top - 10;
    std::uint32_t control[2] = {0x1F80, 0x037F};  // default MXCSR, x87 control word
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(control[0]), "=m"(control[1]));
    sp[0] = static_cast<std::uint64_t>(control[1]) << 32 | control[0];
    sp[1] = 0;                                         // r15
    sp[2] = 0;                                         // r14
    sp[3] = reinterpret_cast<std::uint64_t>(entry);    // r13
    sp[4] = reinterpret_cast<std::uint64_t>(arg);      // r12
    sp[5] = 0;                                         // rbx
    sp[6] = 0;                                         // rbp: ends a backtrace
    sp[7] = reinterpret_cast<std::uint64_t>(&rt_fiber_start);
    sp[8] = 0;
    sp[9] = 0;
    f->handle = sp;
    return {};
}

void fiber_switch(fiber* from, fiber* to) { rt_fiber_switch(&from->handle, to->handle); }

}  // namespace rt::detail
