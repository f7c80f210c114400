#include <windows.h>

#include "exit.h"

namespace rt::detail {

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace rt::detail
