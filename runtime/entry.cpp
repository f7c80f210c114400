// The process entry: the runtime starts, runs the program's driver as the main
// task, and ends the process with status 0 as soon as the driver returns.
#include "../benchmark/benchmark.h"
#include "exit.h"
#include "runtime.h"

int main() {
    rt::run([] {
        benchmark::main();
        rt::detail::exit_process(0);
    });
}
