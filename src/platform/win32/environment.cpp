#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace reda::platform {

using win32::narrow;
using win32::widen;

std::optional<std::string> env_var(const char* name) {
    const std::wstring wname = widen(name);
    std::wstring value(256, L'\0');
    while (true) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return win32::narrow_strict(value);
        }
        value.resize(n);  // n counts the terminator when the buffer was too small
    }
}

std::optional<Path> executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return Path(buf);
        }
        if (buf.size() >= 32768) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

namespace {

using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W exists from Windows 11 / Server 2022 on; looked up once.
GetTempPath2Fn temp_path2() {
    static const GetTempPath2Fn fn = [] {
        HMODULE k = ::GetModuleHandleW(L"kernel32.dll");
        return k ? reinterpret_cast<GetTempPath2Fn>(reinterpret_cast<void*>(::GetProcAddress(k, "GetTempPath2W")))
                 : nullptr;
    }();
    return fn;
}

Result<std::wstring> temp_dir() {
    const auto fn = temp_path2();
    std::wstring buf(MAX_PATH + 1, L'\0');
    const DWORD n = fn ? fn(static_cast<DWORD>(buf.size()), buf.data())
                       : ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return Error{last_error_text()};
    if (n >= buf.size()) return Error{error_text(ERROR_INSUFFICIENT_BUFFER)};
    buf.resize(n);
    return buf;
}

// Windows joining: a name goes straight after a trailing separator, after a
// backslash otherwise.
std::wstring join(std::wstring left, std::wstring_view name) {
    if (!left.empty() && left.back() != L'\\' && left.back() != L'/') left.push_back(L'\\');
    left.append(name);
    return left;
}

bool is_directory(const std::wstring& p) {
    const DWORD a = ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the directory and any missing parents; an existing directory counts
// as success, an existing file of that name as the system's failure.
DWORD create_dir_all(const std::wstring& dir) {
    if (dir.empty()) return ERROR_SUCCESS;
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return ERROR_SUCCESS;
    DWORD err = ::GetLastError();
    if (err == ERROR_PATH_NOT_FOUND) {
        const Path parent = Path(dir).parent_path();
        if (!parent.empty() && parent.native() != dir) {
            if (DWORD perr = create_dir_all(parent.native()); perr != ERROR_SUCCESS) return perr;
            if (::CreateDirectoryW(dir.c_str(), nullptr)) return ERROR_SUCCESS;
            err = ::GetLastError();
        }
    }
    if (is_directory(dir)) return ERROR_SUCCESS;
    return err;
}

}  // namespace

Result<Path> runtime_dir_path(std::string_view folder_name) {
    auto tmp = temp_dir();
    if (!tmp) return Error{tmp.error()};
    return Path(join(std::move(*tmp), widen(folder_name)));
}

// The temporary directory below the user's profile is private to the user
// already; nothing more to set here.
Status ensure_runtime_dir(const Path& dir) {
    if (DWORD err = create_dir_all(dir.native()); err != ERROR_SUCCESS) return Error{error_text(static_cast<int>(err))};
    return ok_status();
}

Path path_from_utf8(std::string_view text) { return Path(widen(text)); }
std::string path_to_utf8(const Path& p) { return narrow(p.native()); }

// Metadata readable, links followed: opening the object itself (directories
// included) must work. A file opened exclusively by someone else still exists.
bool path_exists(const Path& p) {
    HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return true;
    }
    if (::GetLastError() == ERROR_SHARING_VIOLATION) return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
    return false;
}

}  // namespace reda::platform
