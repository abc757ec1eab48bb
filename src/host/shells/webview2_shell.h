// The window shell on Windows: a frameless Win32 window holding a WebView2
// webview. Needs user32, gdi32, ole32 and shlwapi; at run time the WebView2
// runtime installed on the machine (webview2_runtime.h finds it). The page is
// served under https://HOST/ through the web-resource-requested filter;
// `hostBridge` talks to the host with web messages that carry a call id,
// answered by id. One class, its parts in one file each:
//   webview2_window.cpp  the window, its message loop and window operations
//   webview2_view.cpp    the webview's creation and its event handlers
//   webview2_page.cpp    the page's requests, answered from the embedded page
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/app/shell_core.h"
#include "host/shells/shell.h"
#include "host/shells/webview2_api.h"
#include "host/shells/webview2_com.h"
#include "host/shells/webview2_runtime.h"
#include "platform/paths.h"

namespace reda::host {

namespace wv = reda::webview2;

class Win32Shell {
public:
    static constexpr std::string_view page_scheme = "https";

    Win32Shell(const AppConfig& config, const ShellHandlers& handlers);
    Result<int> run();

private:
    // ---- window (webview2_window.cpp)
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);
    Status create_window();
    int message_loop();
    void show_window();
    void window_op(WindowOp op);
    void fit_webview();
    // From any thread: runs `task` on the window's thread, in order.
    static void post_task(const std::atomic<HWND>& window, std::function<void()> task);
    int scaled(int logical) const { return ::MulDiv(logical, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI); }

    // ---- webview (webview2_view.cpp)
    // Hands the webview a handler for one of its events that forwards the
    // event's arguments to `on`; the registration is kept for the webview's life.
    template <class Interface, const GUID& iid, class Args>
    HRESULT listen(HRESULT (STDMETHODCALLTYPE wv::ICoreWebView2::*add)(Interface*, wv::EventRegistrationToken*),
                   HRESULT (Win32Shell::*on)(Args*)) {
        Com<Interface> handler;
        make_handler<Interface, iid, wv::ICoreWebView2*, Args*>(
            handler, [this, on](wv::ICoreWebView2*, Args* args) { return (this->*on)(args); });
        wv::EventRegistrationToken token{};
        return (webview_.get()->*add)(handler.get(), &token);
    }
    Status start_webview(const EnvironmentStart& start, const platform::Path& data_dir);
    // Records the first failure of the build and ends the loop; returns S_OK
    // for the callback that found it.
    HRESULT fail(std::string what, HRESULT hr);
    HRESULT on_environment(HRESULT result, wv::ICoreWebView2Environment* env);
    HRESULT on_controller(HRESULT result, wv::ICoreWebView2Controller* controller);
    HRESULT on_script_added(HRESULT result);
    HRESULT on_web_message(wv::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_navigation_starting(wv::ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(wv::ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_process_failed(wv::ICoreWebView2ProcessFailedEventArgs* args);
    void answer(const Json& id, const std::string& text);
    void release_webview();

    // ---- page serving (webview2_page.cpp)
    HRESULT on_resource(wv::ICoreWebView2WebResourceRequestedEventArgs* args);

    const AppConfig& config_;
    HWND hwnd_ = nullptr;
    // The window as the command thread sees it, shared with the poster, which
    // may outlive the shell (see CommandThread): set once the window exists,
    // cleared when it is destroyed.
    std::shared_ptr<std::atomic<HWND>> task_window_ = std::make_shared<std::atomic<HWND>>(nullptr);
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    Icon big_icon_;
    Icon small_icon_;
    Com<wv::ICoreWebView2Environment> env_;
    Com<wv::ICoreWebView2Controller> controller_;
    Com<wv::ICoreWebView2> webview_;
    std::string build_error_;
    // Last: its command thread ends before the members above go.
    ShellCore core_;
};

}  // namespace reda::host
