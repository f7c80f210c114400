#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "exit.h"

namespace rt::detail {

void exit_process(int status) { _exit(status); }

void refused(const char* what, std::error_code why) {
    // Built on the stack: the system may just have refused memory.
    char line[512];
    std::size_t n = refusal_line(line, sizeof line, program_invocation_short_name, what,
                                 strerror(why.value()));
    for (std::size_t done = 0; done < n;) {
        ssize_t w = ::write(2, line + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w == 0 || errno != EINTR) {
            break;
        }
    }
    _exit(2);
}

}  // namespace rt::detail
