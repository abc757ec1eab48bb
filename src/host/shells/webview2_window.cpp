// The Win32 window of the WebView2 shell: its class, creation from the
// window settings, message loop, window operations and the exit moments.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "host/shells/webview2_shell.h"
#include "platform/errors.h"
#include "platform/win32/wide.h"

namespace reda::host {
namespace {

constexpr wchar_t window_class[] = L"DideduRedaWindow";
// Posted to the window: the build failed (the loop ends), or a task from the
// command thread (its lParam a heap std::function the window runs and frees).
constexpr UINT msg_build_failed = WM_APP + 1;
constexpr UINT msg_run_task = WM_APP + 2;
// A runtime that never answers must not leave a hidden process behind.
constexpr UINT_PTR startup_timer = 1;
constexpr UINT startup_limit_ms = 60000;

}  // namespace

Win32Shell::Win32Shell(const AppConfig& config, const ShellHandlers& handlers)
    : config_(config),
      core_(config, page_scheme, handlers,
            ShellHooks{
                .post_to_ui = [window =
                                   task_window_](std::function<void()> task) { post_task(*window, std::move(task)); },
                .window_op = [this](WindowOp op) { window_op(op); },
                .reload =
                    [this] {
                        if (webview_) webview_->Reload();
                    },
            }) {}

Result<int> Win32Shell::run() {
    // No window before the runtime is known to be there.
    auto runtime = find_webview2_runtime();
    if (!runtime) return Error{runtime.error()};
    const ComApartment com;
    if (FAILED(com.result())) return Error{"COM could not be initialised: " + hresult_text(com.result())};

    // The data folder exists before the environment is asked for.
    auto data_dir = core_.prepare_data_folder();
    if (!data_dir) return Error{data_dir.error()};
    if (auto made = create_window(); !made) return Error{made.error()};
    ::SetTimer(hwnd_, startup_timer, startup_limit_ms, nullptr);
    if (auto started = start_webview(*runtime, *data_dir); !started) {
        ::DestroyWindow(hwnd_);
        return Error{started.error()};
    }

    const int status = build_error_.empty() ? message_loop() : 1;
    if (!core_.started()) {
        // The webview never came up: no window was shown, no exit to report.
        release_webview();
        if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
        return Error{build_error_.empty() ? "the window closed before the webview was ready" : build_error_};
    }
    release_webview();
    core_.on_final_exit();
    return status;
}

int Win32Shell::message_loop() {
    MSG msg{};
    for (;;) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(msg.wParam);
        if (got < 0) {
            if (build_error_.empty()) build_error_ = "the message loop failed: " + platform::last_error_text();
            return 1;
        }
        if (msg.message == msg_build_failed && msg.hwnd == hwnd_) return 1;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

HRESULT Win32Shell::fail(std::string what, HRESULT hr) {
    if (!build_error_.empty() || core_.started()) return S_OK;
    build_error_ = std::move(what) + ": " + hresult_text(hr);
    if (hwnd_ == nullptr || !::PostMessageW(hwnd_, msg_build_failed, 0, 0)) ::PostQuitMessage(1);
    return S_OK;
}

Status Win32Shell::create_window() {
    const WindowSettings& w = config_.window;
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    big_icon_.reset(
        static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                        ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR)));
    small_icon_.reset(
        static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                        ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Shell::window_proc;
    wc.hInstance = inst;
    wc.hIcon = big_icon_.get();
    wc.hIconSm = small_icon_.get();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = window_class;
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return Error{"the window class could not be registered: " + platform::last_error_text()};

    // Without the system frame: no caption and no sizing border, but still
    // maximizable and minimizable from the page's buttons and the taskbar.
    DWORD style = WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    style |= w.decorated ? WS_CAPTION : WS_POPUP;
    if (w.resizable) style |= WS_THICKFRAME;
    DWORD ex_style = w.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (w.always_on_top) ex_style |= WS_EX_TOPMOST;
    const std::wstring title = platform::win32::widen(w.title);
    hwnd_ = ::CreateWindowExW(ex_style, window_class, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, w.width,
                              w.height, nullptr, nullptr, inst, this);
    if (hwnd_ == nullptr) return Error{"the window could not be created: " + platform::last_error_text()};
    *task_window_ = hwnd_;
    if (!w.closable) {
        if (HMENU menu = ::GetSystemMenu(hwnd_, FALSE)) ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    }
    dpi_ = ::GetDpiForWindow(hwnd_);
    if (dpi_ == 0) dpi_ = USER_DEFAULT_SCREEN_DPI;
    // The inner size is the setting; a frame, when there is one, comes on top.
    RECT outer{0, 0, scaled(w.width), scaled(w.height)};
    ::AdjustWindowRectEx(&outer, style, FALSE, ex_style);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int x = 0, y = 0;
    if (w.centered) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi)) {
            x = mi.rcWork.left + ((mi.rcWork.right - mi.rcWork.left) - (outer.right - outer.left)) / 2;
            y = mi.rcWork.top + ((mi.rcWork.bottom - mi.rcWork.top) - (outer.bottom - outer.top)) / 2;
        } else {
            flags |= SWP_NOMOVE;
        }
    } else {
        flags |= SWP_NOMOVE;
    }
    ::SetWindowPos(hwnd_, nullptr, x, y, outer.right - outer.left, outer.bottom - outer.top, flags);
    if (big_icon_) ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
    if (small_icon_) ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
    return ok_status();
}

// Once the page is sure to get `hostBridge`: the window as the settings say.
void Win32Shell::show_window() {
    const WindowSettings& w = config_.window;
    ::KillTimer(hwnd_, startup_timer);
    if (!w.visible) return;
    const int how = w.maximized ? SW_SHOWMAXIMIZED : (w.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    ::ShowWindow(hwnd_, how);
    if (w.focused) {
        ::SetForegroundWindow(hwnd_);
        if (controller_) controller_->MoveFocus(0);  // focus only; the page works without it
    }
}

void Win32Shell::post_task(const std::atomic<HWND>& target, std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    HWND window = target;
    // A window that is gone takes no more tasks; the task is dropped here.
    if (window == nullptr || !::PostMessageW(window, msg_run_task, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

void Win32Shell::window_op(WindowOp op) {
    if (hwnd_ == nullptr) return;
    switch (op) {
        case WindowOp::minimize: ::ShowWindow(hwnd_, SW_MINIMIZE); break;
        case WindowOp::toggle_maximize: ::ShowWindow(hwnd_, ::IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE); break;
        case WindowOp::close: ::PostMessageW(hwnd_, WM_CLOSE, 0, 0); break;
        case WindowOp::drag: {
            // The system's own move loop, as if the press were on a caption
            // at the pointer. The webview holds the mouse capture; it lets go
            // first. Posted, so the move loop does not run inside the
            // webview's message callback.
            POINT at{};
            ::GetCursorPos(&at);
            ::ReleaseCapture();
            ::PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
            break;
        }
    }
}

void Win32Shell::fit_webview() {
    if (!controller_) return;
    RECT r;
    ::GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
}

LRESULT CALLBACK Win32Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        static_cast<Win32Shell*>(cs->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<Win32Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
    try {
        return self->on_message(msg, wp, lp);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window message %u failed: %s\n", msg, e.what());
    } catch (...) {
        std::fprintf(stderr, "window message %u failed: unknown exception\n", msg);
    }
    return 0;
}

LRESULT Win32Shell::on_message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case msg_run_task: {
            std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
            (*task)();
            return 0;
        }
        case WM_GETMINMAXINFO: {
            auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
            mm->ptMinTrackSize.x = scaled(config_.window.min_width);
            mm->ptMinTrackSize.y = scaled(config_.window.min_height);
            // Maximized, a window without a frame covers the work area, not
            // the taskbar.
            if (HMONITOR mon = ::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)) {
                MONITORINFO mi{};
                mi.cbSize = sizeof mi;
                if (::GetMonitorInfoW(mon, &mi)) {
                    mm->ptMaxPosition.x = mi.rcWork.left - mi.rcMonitor.left;
                    mm->ptMaxPosition.y = mi.rcWork.top - mi.rcMonitor.top;
                    mm->ptMaxSize.x = mi.rcWork.right - mi.rcWork.left;
                    mm->ptMaxSize.y = mi.rcWork.bottom - mi.rcWork.top;
                }
            }
            return 0;
        }
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wp);
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            ::SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER:
            if (wp == startup_timer) {
                ::KillTimer(hwnd_, startup_timer);
                if (!core_.started())
                    fail("the webview did not come up within 60 s", HRESULT_FROM_WIN32(ERROR_TIMEOUT));
            }
            return 0;
        case WM_SIZE: fit_webview(); return 0;
        case WM_MOVE:
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE && controller_) controller_->MoveFocus(0);
            return 0;
        case WM_CLOSE:
            // The page's close button and the system's close alike.
            ::DestroyWindow(hwnd_);
            return 0;
        case WM_POWERBROADCAST:
            // Back from sleep: the connection is looked at again.
            if (wp == PBT_APMRESUMEAUTOMATIC) core_.on_resumed();
            return TRUE;
        case WM_ENDSESSION:
            // The user's session is ending: the process may be ended as soon
            // as this returns, with no WM_DESTROY, so both exit moments run now.
            if (wp) {
                core_.on_exit_request();
                core_.on_final_exit();
            }
            return 0;
        case WM_DESTROY:
            *task_window_ = nullptr;
            if (controller_) controller_->Close();
            core_.on_exit_request();
            hwnd_ = nullptr;
            ::PostQuitMessage(0);
            return 0;
        default: return ::DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

Result<int> run_shell(const AppConfig& config, const ShellHandlers& handlers) {
    Win32Shell shell(config, handlers);
    return shell.run();
}

}  // namespace reda::host
