#include <windows.h>
#include <shlobj.h>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace reda::platform {

namespace {

// A folder in %LOCALAPPDATA%: the page's local storage and the rest of the
// webview's profile. The local application-data folder is the user's own.
Result<Path> make_data_dir(std::string_view folder_name) {
    win32::CoTaskText base;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, base.put());
    if (FAILED(hr) || !base)
        return Error{"the local application-data folder is unknown: " + error_text(static_cast<int>(hr & 0xFFFF))};
    Path dir = Path(base.get()) / win32::widen(folder_name);
    if (!::CreateDirectoryW(dir.c_str(), nullptr)) {
        const DWORD err = ::GetLastError();
        const DWORD attrs = ::GetFileAttributesW(dir.c_str());
        if (err != ERROR_ALREADY_EXISTS || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
            return Error{error_text(static_cast<int>(err))};
    }
    return dir;
}

}  // namespace

Result<Path> webview_data_dir(std::string_view folder_name) {
    auto dir = make_data_dir(folder_name);
    if (!dir) return Error{"the webview data folder could not be prepared: " + dir.error()};
    return dir;
}

}  // namespace reda::platform
