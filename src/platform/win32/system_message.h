// Texts and settings of Windows itself that the Windows-only parts of the
// host (the WebView2 shell) read besides the neutral platform interface.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace reda::platform::win32 {

// The system's message for an error code (a Win32 error or an HRESULT),
// without the line break Windows ends it with; empty when it has none.
std::string system_message(DWORD code);

// A text value of the registry, read through the 32-bit view (where
// programs that install for every architecture keep their settings), or
// nothing when the key or value is missing or not a text.
std::optional<std::wstring> registry_text_32(HKEY hive, const wchar_t* key, const wchar_t* value);

}  // namespace reda::platform::win32
