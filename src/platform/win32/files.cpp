/*
 * Writes, measures, reads the end of and deletes files by path through Win32 calls. Each function
 * stands alone and keeps no state between calls. Both opens share reading, writing and deletion,
 * so other handles to the file can stay in use meanwhile. Failures come back as error text, except
 * that file_size answers with nothing.
 */
#include <windows.h>

#include <algorithm>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace reda::platform {

// Replaces existing content at the open, so a failure midway leaves a partly written file.
Status write_file(const Path& p, std::string_view bytes) {
    win32::Handle file(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Error{last_error_text()};
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so larger buffers go out in pieces of at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), data, chunk, &written, nullptr)) return Error{last_error_text()};
        if (written == 0) return Error{"failed to write whole buffer"};
        data += written;
        left -= written;
    }
    // Closed by hand so that a failing close is reported; release() keeps the destructor from
    // closing it again.
    if (!::CloseHandle(file.release())) return Error{last_error_text()};
    return ok_status();
}

}  // namespace reda::platform

namespace reda::platform {

std::optional<std::uint64_t> file_size(const Path& p) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Result<std::string> read_file_tail(const Path& p, std::uint64_t from, std::size_t max_bytes) {
    win32::Handle file(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Error{last_error_text()};
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size)) return Error{last_error_text()};
    const auto total = static_cast<std::uint64_t>(size.QuadPart);
    std::uint64_t start = total > max_bytes ? total - max_bytes : 0;
    // The later of the two starts wins: with 1000 bytes and max_bytes 300, `from` 500 gives 700
    // and `from` 900 gives 900. A `from` past the end is held to 1000 and yields an empty text.
    start = std::max(start, std::min(from, total));
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(start);
    if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return Error{last_error_text()};
    std::string out(static_cast<std::size_t>(total - start), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), out.data() + got, static_cast<DWORD>(out.size() - got), &n, nullptr) || n == 0)
            break;
        got += n;
    }
    // Drops the zero filler when the file shrank after its size was taken.
    out.resize(got);
    return out;
}

Status remove_file(const Path& p) {
    if (!::DeleteFileW(p.c_str())) {
        const DWORD e = ::GetLastError();
        // A file or folder that is already missing counts as removed.
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return Error{error_text(static_cast<int>(e))};
    }
    return ok_status();
}

}  // namespace reda::platform
