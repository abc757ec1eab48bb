/*
 * Turns Windows error codes into readable text: the system's own message is fetched and trimmed,
 * then the number is appended, so code 5 reads like "Access is denied. (os error 5)".
 */
#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/win32/system_message.h"
#include "platform/win32/wide.h"

namespace reda::platform {

namespace win32 {

std::string system_message(DWORD code) {
    wchar_t* buf = nullptr;
    // The system allocates the buffer, so it has to go back through LocalFree; inserts are ignored
    // because no arguments are passed for placeholders in the message.
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string message;
    if (n != 0 && buf != nullptr) {
        std::wstring_view text(buf, n);
        // System messages usually end in a line break, which would split the text from the suffix
        // added later.
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
            text.remove_suffix(1);
        message = narrow(text);
    }
    if (buf != nullptr) ::LocalFree(buf);
    return message;
}

}  // namespace win32

// The system's message for the code, then " (os error N)".
std::string error_text(int code) {
    std::string message = win32::system_message(static_cast<DWORD>(code));
    if (message.empty())
        message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                  std::to_string(::GetLastError()) + ")";
    return message + " (os error " + std::to_string(code) + ")";
}

// Call it right after the failed call, since another system call may overwrite the thread's last
// error.
std::string last_error_text() { return error_text(static_cast<int>(::GetLastError())); }

int access_denied_code() { return ERROR_ACCESS_DENIED; }

}  // namespace reda::platform
