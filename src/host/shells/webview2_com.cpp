/*
 * Formats an HRESULT for people, keeping the code even when the system has no message for it.
 */
#include "host/shells/webview2_com.h"

#include "platform/win32/system_message.h"

namespace reda::host {

std::string hresult_text(HRESULT hr) {
    std::string message = platform::win32::system_message(static_cast<DWORD>(hr));
    if (message.empty()) message = "unknown error";
    // "0x80004005" needs eleven bytes with its terminator.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return message + " (" + code + ")";
}

}  // namespace reda::host
