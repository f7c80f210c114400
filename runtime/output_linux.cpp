// Standard output on Linux: plain write(2) calls on descriptor 1, continued after
// a partial write; a broken pipe ends the process by SIGPIPE.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include "output.h"

namespace rt::detail {

print_result write_stdout(const char* data, std::size_t size) {
    std::size_t done = 0;
    int error = 0;
    while (done < size) {
        ssize_t n = ::write(1, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            error = n < 0 ? errno : unexpected_end;
            break;
        }
    }
    if (done < size && error == 0) error = short_write;
    return {static_cast<std::int64_t>(done), error};
}

void after_write(const print_result& r) {
    if (r.error != EPIPE) return;
    // The reader has gone: die of SIGPIPE as an unhandled signal would, whatever
    // handling or mask the process inherited.
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    pthread_kill(pthread_self(), SIGPIPE);
    for (int k = 0; k < 3; ++k) sched_yield();
    _exit(2);
}

}  // namespace rt::detail
