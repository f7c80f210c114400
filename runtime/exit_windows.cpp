/*
 * Ends the process on Windows. refused names the program by its executable's base name, takes the
 * reason from the system's message table or from strerror, writes the line to standard error when
 * there is a handle, and exits with status 2.
 */
#include <windows.h>

#include <string.h>

#include "exit.h"

namespace rt::detail {

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

void refused(const char* what, std::error_code why) {
    // Built on the stack: the system may just have refused memory.
    char name[MAX_PATH];
    DWORD len = GetModuleFileNameA(nullptr, name, sizeof name);
    // Zero means the call failed and a full buffer means the path was cut, so the name "program"
    // is used instead.
    if (len == 0 || len >= sizeof name) {
        strcpy(name, "program");
    }
    const char* program = name;
    for (const char* p = name; *p != '\0'; ++p) {
        // Keeps the text after the last separator, so C:\dir\app.exe gives app.exe.
        if (*p == '\\' || *p == '/') program = p + 1;
    }
    char reason[256] = "";
    if (why.category() == std::system_category()) {
        // A Windows error code: the system's own text, without its line end.
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(why.value()), 0, reason, sizeof reason,
                                 nullptr);
        while (n > 0 && (reason[n - 1] == '\n' || reason[n - 1] == '\r' || reason[n - 1] == ' ' ||
                         reason[n - 1] == '.')) {
            reason[--n] = '\0';
        }
    } else {
        // Other categories are read as C error numbers; the zeroed last byte keeps the copy
        // terminated.
        strncpy(reason, strerror(why.value()), sizeof reason - 1);
    }
    if (reason[0] == '\0') strcpy(reason, "unknown error");

    char line[512 + MAX_PATH];
    std::size_t n = refusal_line(line, sizeof line, program, what, reason);
    DWORD written = 0;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        WriteFile(err, line, static_cast<DWORD>(n), &written, nullptr);
    }
    ExitProcess(2);
}

}  // namespace rt::detail
