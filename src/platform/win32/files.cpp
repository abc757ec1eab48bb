#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace reda::platform {

Status write_file(const Path& p, std::string_view bytes) {
    win32::Handle file(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Error{last_error_text()};
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), data, chunk, &written, nullptr)) return Error{last_error_text()};
        if (written == 0) return Error{"failed to write whole buffer"};
        data += written;
        left -= written;
    }
    if (!::CloseHandle(file.release())) return Error{last_error_text()};
    return ok_status();
}

}  // namespace reda::platform
