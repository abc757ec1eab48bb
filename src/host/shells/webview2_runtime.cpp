#include "host/shells/webview2_runtime.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/win32/system_message.h"
#include "platform/win32/wide.h"

namespace reda::host {
namespace {

namespace wv = reda::webview2;
using platform::win32::narrow;

// Said to the user (in the message box of a start failure) when there is no
// runtime at all: the one failure a user can mend alone.
std::string no_runtime_text() {
    return std::string("未找到 Microsoft Edge WebView2 运行时。请从 ") + webview2_download_url +
           " 下载并安装 WebView2 运行时（Evergreen），然后重新启动。";
}

HMODULE load_beside(const platform::Path& dll) {
    // Its own folder first for what it loads in turn, never the current one.
    return ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

struct InstalledRuntime {
    platform::Path folder;  // ...\<version>
    platform::Path dll;
};

// The machine's runtime first, then one installed for this user only.
std::optional<InstalledRuntime> find_installed_runtime() {
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        auto folder_text = platform::win32::registry_text_32(hive, webview2_client_state_key, webview2_folder_value);
        if (!folder_text || folder_text->empty()) continue;
        while (!folder_text->empty() && (folder_text->back() == L'\\' || folder_text->back() == L'/'))
            folder_text->pop_back();
        InstalledRuntime runtime{platform::Path(*folder_text), {}};
        runtime.dll = runtime.folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
        if (platform::path_exists(runtime.dll)) return runtime;
    }
    return std::nullopt;
}

}  // namespace

Result<EnvironmentStart> find_webview2_runtime() {
    auto exe = platform::executable_path();
    if (!exe) return Error{"the program's own path is unknown"};

    // A loader beside the program wins: whoever put it there chose it.
    const platform::Path loader_path = exe->parent_path() / L"WebView2Loader.dll";
    if (platform::path_exists(loader_path)) {
        HMODULE loader = load_beside(loader_path);
        if (loader == nullptr) return Error{"WebView2Loader.dll could not be loaded: " + platform::last_error_text()};
        auto create = reinterpret_cast<wv::CreateEnvironmentFn>(
            reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (create == nullptr)
            return Error{"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: " +
                         platform::last_error_text()};
        return EnvironmentStart(
            [create](PCWSTR data_dir, auto* done) { return create(nullptr, data_dir, nullptr, done); });
    }

    const auto runtime = find_installed_runtime();
    if (!runtime) return Error{no_runtime_text()};
    const std::string version = narrow(runtime->folder.filename().wstring());
    HMODULE module = load_beside(runtime->dll);
    if (module == nullptr)
        return Error{"the WebView2 runtime " + version + " could not be loaded from " + narrow(runtime->dll.wstring()) +
                     ": " + platform::last_error_text()};
    auto entry =
        reinterpret_cast<wv::RuntimeEntryFn>(reinterpret_cast<void*>(::GetProcAddress(module, wv::runtime_entry_name)));
    if (entry == nullptr)
        return Error{"the WebView2 runtime " + version + " (" + narrow(runtime->dll.wstring()) + ") has no " +
                     wv::runtime_entry_name + ", the entry this program starts it through; " +
                     "put WebView2Loader.dll beside the program to start it through Microsoft's loader"};
    return EnvironmentStart(
        [entry](PCWSTR data_dir, auto* done) { return entry(true, wv::runtime_installed, data_dir, nullptr, done); });
}

}  // namespace reda::host
