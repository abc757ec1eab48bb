#include <windows.h>
#include <shellapi.h>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/win32/wide.h"

namespace reda::platform {

namespace {

// ShellExecuteW's own result codes, as system error codes.
DWORD code_for_result(INT_PTR result) {
    switch (result) {
        case 0:
        case SE_ERR_OOM: return ERROR_NOT_ENOUGH_MEMORY;
        case SE_ERR_FNF: return ERROR_FILE_NOT_FOUND;
        case SE_ERR_PNF: return ERROR_PATH_NOT_FOUND;
        case SE_ERR_ACCESSDENIED: return ERROR_ACCESS_DENIED;
        case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
        case SE_ERR_ASSOCINCOMPLETE:
        case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
        case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
        default: return ERROR_BAD_FORMAT;
    }
}

}  // namespace

// The system's handler for the address's scheme, shown normally; no
// parameters, no working directory. Nothing waits for the opened program.
Status open_external(std::string_view url) {
    const std::wstring target = win32::widen(url);
    ::SetLastError(ERROR_SUCCESS);
    const INT_PTR result =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return ok_status();
    DWORD code = ::GetLastError();
    if (code == ERROR_SUCCESS) code = code_for_result(result);
    return Error{error_text(static_cast<int>(code))};
}

}  // namespace reda::platform
