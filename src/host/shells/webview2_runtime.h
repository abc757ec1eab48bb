// Finds the WebView2 runtime and asks it for an environment: through
// WebView2Loader.dll when one lies beside the program, else directly through
// the Evergreen runtime installed on the machine, so that the app needs
// nothing beside its exe.
#pragma once

#include <functional>

#include "common/result.h"
#include "host/shells/webview2_api.h"

namespace reda::host {

// Where the installed runtime lives, as the runtime's updater records it
// (stable channel). The folder's last component is the runtime's version.
constexpr wchar_t webview2_client_state_key[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t webview2_folder_value[] = L"EBWebView";
constexpr char webview2_download_url[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// Asks the runtime found for an environment with its data in `data_dir`;
// `done` is called later on this thread's message loop.
using EnvironmentStart =
    std::function<HRESULT(PCWSTR data_dir, webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// Finds the runtime: the loader beside the program, else the installed one.
// An error is the text for the start failure. The DLL loaded stays loaded for
// the life of the process: the runtime's threads run code from it until the
// process ends.
Result<EnvironmentStart> find_webview2_runtime();

}  // namespace reda::host
