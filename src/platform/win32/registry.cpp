/*
 * Reads a text value from the registry's 32-bit view, giving nothing when it is missing, not text
 * or over 64 KiB; REG_EXPAND_SZ variables stay unexpanded.
 */
#include <windows.h>

#include <optional>
#include <string>

#include "platform/win32/system_message.h"

namespace reda::platform::win32 {

std::optional<std::wstring> registry_text_32(HKEY hive, const wchar_t* key, const wchar_t* value) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(hive, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::wstring> text;
    DWORD type = 0, bytes = 0;
    if (::RegQueryValueExW(opened, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && bytes <= 64 * 1024) {
        // Sizes are in bytes: "abc" stored with its null is 8, so buf holds 5 characters, is cut
        // to 4 and loses the null to leave 3.
        std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        if (::RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) ==
            ERROR_SUCCESS) {
            buf.resize(got / sizeof(wchar_t));
            // Stored texts usually end in a null; not always.
            while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
            text = std::move(buf);
        }
    }
    ::RegCloseKey(opened);
    return text;
}

}  // namespace reda::platform::win32
