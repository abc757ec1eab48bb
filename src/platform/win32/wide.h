// UTF-8 <-> UTF-16 for the Win32 implementation, and the owners of kernel
// handles and system-allocated text.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/handle.h"

namespace reda::platform::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
// UTF-16 to UTF-8, or nothing when the text holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view text);

// A kernel handle, closed when its owner goes.
struct KernelHandle {
    static HANDLE empty() noexcept { return nullptr; }
    static bool live(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
using Handle = ::reda::Handle<HANDLE, KernelHandle>;

// Memory the system handed out with CoTaskMemAlloc (known-folder paths, the
// webview's strings).
inline void co_task_free(void* p) noexcept { ::CoTaskMemFree(p); }
using CoTaskText = Owned<wchar_t, co_task_free>;

}  // namespace reda::platform::win32
