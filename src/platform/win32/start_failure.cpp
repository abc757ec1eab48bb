#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/desktop.h"
#include "platform/win32/wide.h"

namespace reda::platform {

namespace {

// Whether standard error leads somewhere a person or a program can read it.
bool stderr_attached() {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = ::GetFileType(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

}  // namespace

// A GUI program started from Explorer has no standard error at all: without
// the box, a start failure would show nothing.
void report_start_failure(std::string_view title, std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    if (stderr_attached()) return;
    const std::wstring wide_title = win32::widen(title);
    const std::wstring wide_text = win32::widen(text);
    ::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace reda::platform
