// Standard output on Windows: the handle is taken and classified once at
// start-up. A console gets the line as UTF-16 through WriteConsoleW until every
// unit is written; a file, pipe or device gets one WriteFile with the whole line,
// and what it does not take is lost. Failures, a broken pipe among them, are
// returned and nothing more.
#include <windows.h>

#include <memory>

#include "output.h"

namespace rt::detail {
namespace {

struct standard_output {
    HANDLE handle;
    bool console;
};

standard_output open_standard_output() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return {INVALID_HANDLE_VALUE, false};
    DWORD mode;
    return {h, GetConsoleMode(h, &mode) != 0};
}

const standard_output out = open_standard_output();

print_result failed() { return {0, static_cast<int>(GetLastError())}; }

print_result write_console(const char* data, std::size_t size) {
    const int n = static_cast<int>(size);
    wchar_t small[256];
    std::unique_ptr<wchar_t[]> large;
    wchar_t* units = small;
    int count = MultiByteToWideChar(CP_UTF8, 0, data, n, nullptr, 0);
    if (count > static_cast<int>(sizeof small / sizeof *small)) {
        large.reset(new wchar_t[static_cast<std::size_t>(count)]);
        units = large.get();
    }
    if (count > 0) count = MultiByteToWideChar(CP_UTF8, 0, data, n, units, count);
    if (count <= 0 && size > 0) return failed();
    for (int done = 0; done < count;) {
        DWORD written = 0;
        if (!WriteConsoleW(out.handle, units + done, static_cast<DWORD>(count - done), &written, nullptr)) {
            return failed();
        }
        if (written == 0) return {0, unexpected_end};  // would never finish
        done += static_cast<int>(written);
    }
    return {static_cast<std::int64_t>(size), 0};
}

print_result write_file(const char* data, std::size_t size) {
    DWORD written = 0;
    if (!WriteFile(out.handle, data, static_cast<DWORD>(size), &written, nullptr)) return failed();
    return {static_cast<std::int64_t>(written), written < size ? short_write : 0};
}

}  // namespace

print_result write_stdout(const char* data, std::size_t size) {
    if (out.handle == INVALID_HANDLE_VALUE) return {0, ERROR_INVALID_HANDLE};
    return out.console ? write_console(data, size) : write_file(data, size);
}

void after_write(const print_result&) {}

}  // namespace rt::detail
