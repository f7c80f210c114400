#include <unistd.h>

#include "exit.h"

namespace rt::detail {

void exit_process(int status) { _exit(status); }

}  // namespace rt::detail
