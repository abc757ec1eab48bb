// The window shell on Windows: a frameless Win32 window holding a WebView2
// webview. Needs user32, gdi32, ole32, shlwapi, shell32 and, at run time,
// WebView2Loader.dll beside the executable with the WebView2 runtime
// installed on the machine. The page is served under https://HOST/ through
// the web-resource-requested filter; `hostBridge` talks to the host with web
// messages that carry a call id, answered by id.
#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <utility>

#include "host/app/assets.h"
#include "host/app/page_messages.h"
#include "host/commands/json_text.h"
#include "host/app/page_serving.h"
#include "host/shells/shell.h"
#include "host/app/shell_core.h"
#include "host/shells/webview2_api.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace reda::host {
namespace {

using platform::win32::CoTaskText;
using platform::win32::narrow;
using platform::win32::widen;
namespace wv = reda::webview2;

constexpr std::string_view page_scheme = "https";
constexpr wchar_t window_class[] = L"DideduRedaWindow";
// Posted to the window: the build failed (the loop ends), or a task from the
// command thread (its lParam a heap std::function the window runs and frees).
constexpr UINT msg_build_failed = WM_APP + 1;
constexpr UINT msg_run_task = WM_APP + 2;
// A runtime that never answers must not leave a hidden process behind.
constexpr UINT_PTR startup_timer = 1;
constexpr UINT startup_limit_ms = 60000;

// COM interfaces, released when their owner goes.
template <class T>
void com_release(T* p) noexcept {
    p->Release();
}
template <class T>
using Com = Owned<T, com_release<T>>;

// Takes a share of an interface handed to a callback (which keeps its own).
template <class T>
void adopt(Com<T>& owner, T* p) {
    if (p) p->AddRef();
    owner.reset(p);
}

// Text the webview allocated.
using CoString = CoTaskText;
std::string utf8(const CoString& text) { return text ? narrow(text.get()) : std::string(); }

// Icons, destroyed when their owner goes.
void destroy_icon(HICON icon) noexcept { ::DestroyIcon(icon); }
using Icon = Owned<std::remove_pointer_t<HICON>, destroy_icon>;

// COM for this thread, for as long as the shell runs: every successful
// CoInitializeEx is paired with CoUninitialize.
class ComApartment {
public:
    ComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

// "{system message} (0xHHHHHHHH)" for an HRESULT.
std::string hresult_text(HRESULT hr) {
    wchar_t* buf = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring_view text(buf != nullptr ? buf : L"", buf != nullptr ? n : 0);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.remove_suffix(1);
    std::string message = text.empty() ? "unknown error" : narrow(text);
    if (buf != nullptr) ::LocalFree(buf);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return message + " (" + code + ")";
}

// A COM handler object forwarding Invoke to a function of the shell. No C++
// exception leaves Invoke: the runtime that calls it knows nothing of them.
template <class Interface, const GUID& iid, class... Args>
class Handler final : public Interface {
public:
    using Fn = std::function<HRESULT(Args...)>;
    explicit Handler(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return fn_(args...);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "webview callback failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "webview callback failed: unknown exception\n");
        }
        return E_FAIL;
    }

private:
    Fn fn_;
    LONG refs_ = 1;
};

// Made with one reference, owned by the returned holder; the webview takes
// its own when it is handed over.
template <class Interface, const GUID& iid, class... Args, class F>
void make_handler(Com<Interface>& out, F fn) {
    *out.put() = new Handler<Interface, iid, Args...>(std::function<HRESULT(Args...)>(std::move(fn)));
}

// The web page's side of the transport: postMessage with a call id, the
// answer matched by id. Captured before any page script runs.
constexpr std::string_view post_expression = R"JS((() => {
  const webview = window.chrome.webview;
  const stringify = JSON.stringify;
  const waiting = new Map();
  let last = 0;
  webview.addEventListener("message", (event) => {
    const data = event.data;
    if (!data || typeof data.id !== "number" || !waiting.has(data.id)) return;
    const settle = waiting.get(data.id);
    waiting.delete(data.id);
    settle(data.answer);
  });
  return (text) => new Promise((resolve) => {
    const id = ++last;
    waiting.set(id, resolve);
    webview.postMessage(stringify({ id, message: text }));
  });
})())JS";

class Win32Shell {
public:
    Win32Shell(const AppConfig& config, const ShellHandlers& handlers)
        : config_(config),
          handlers_(handlers),
          core_(page_scheme, config.page_host, handlers.command, &platform::open_external,
                [window = task_window_](std::function<void()> task) { post_task(*window, std::move(task)); }) {}

    Result<int> run();

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);

    Status create_window();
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
    // Records the first failure of the build and ends the loop; returns S_OK
    // for the callback that found it.
    HRESULT fail(std::string what, HRESULT hr);
    HRESULT on_environment(HRESULT result, wv::ICoreWebView2Environment* env);
    HRESULT on_controller(HRESULT result, wv::ICoreWebView2Controller* controller);
    HRESULT on_script_added(HRESULT result);
    HRESULT on_web_message(wv::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource(wv::ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_navigation_starting(wv::ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(wv::ICoreWebView2NewWindowRequestedEventArgs* args);
    void answer(const Json& id, const std::string& text);
    void window_op(WindowOp op);
    void fit_webview();
    // From any thread: runs `task` on the window's thread, in order.
    static void post_task(const std::atomic<HWND>& window, std::function<void()> task);
    // Reports one exit moment to the handlers, at most once each.
    void report_exit(ExitEvent event) {
        bool& done = exit_reported_[static_cast<int>(event)];
        if (done) return;
        done = true;
        if (event == ExitEvent::exit_request) core_.on_exit_request();
        handlers_.exit(event);
    }
    int scaled(int logical) const { return ::MulDiv(logical, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI); }

    const AppConfig& config_;
    const ShellHandlers& handlers_;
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
    bool ready_ = false;
    bool exit_reported_[2] = {false, false};  // per ExitEvent
    // Last: its command thread ends before the members above go.
    ShellCore core_;
};

Result<int> Win32Shell::run() {
    // WebView2Loader.dll from beside the program only, never from the search path.
    auto exe = platform::executable_path();
    if (!exe) return Error{"the program's own path is unknown"};
    const platform::Path loader_path = exe->parent_path() / L"WebView2Loader.dll";
    HMODULE loader = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) return Error{"WebView2Loader.dll could not be loaded: " + platform::last_error_text()};
    auto create_environment = reinterpret_cast<wv::CreateEnvironmentFn>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create_environment == nullptr)
        return Error{"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: " +
                     platform::last_error_text()};

    const ComApartment com;
    if (FAILED(com.result())) return Error{"COM could not be initialised: " + hresult_text(com.result())};

    // The data folder holds the page's local storage; it exists before the
    // environment is asked for.
    auto data_dir = platform::webview_data_dir(config_.identity.identifier);
    if (!data_dir) return Error{"the webview data folder could not be prepared: " + data_dir.error()};
    if (auto made = create_window(); !made) return Error{made.error()};

    Com<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done;
    make_handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, wv::iid_environment_completed, HRESULT,
                 wv::ICoreWebView2Environment*>(
        done, [this](HRESULT r, wv::ICoreWebView2Environment* e) { return on_environment(r, e); });
    ::SetTimer(hwnd_, startup_timer, startup_limit_ms, nullptr);
    const HRESULT started = create_environment(nullptr, data_dir->c_str(), nullptr, done.get());
    done.reset();
    if (FAILED(started)) fail("the WebView2 environment could not be created", started);

    MSG msg{};
    int status = 0;
    if (build_error_.empty()) {
        for (;;) {
            const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                status = static_cast<int>(msg.wParam);
                break;
            }
            if (got < 0) {
                if (build_error_.empty()) build_error_ = "the message loop failed: " + platform::last_error_text();
                break;
            }
            if (msg.message == msg_build_failed && msg.hwnd == hwnd_) break;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (!ready_) {
        // The webview never came up: no window was shown, no exit to report.
        webview_.reset();
        if (controller_) controller_->Close();
        controller_.reset();
        env_.reset();
        if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
        return Error{build_error_.empty() ? "the window closed before the webview was ready" : build_error_};
    }
    webview_.reset();
    controller_.reset();
    env_.reset();
    report_exit(ExitEvent::final_exit);
    return status;
}

HRESULT Win32Shell::fail(std::string what, HRESULT hr) {
    if (!build_error_.empty() || ready_) return S_OK;
    build_error_ = std::move(what) + ": " + hresult_text(hr);
    if (hwnd_ == nullptr || !::PostMessageW(hwnd_, msg_build_failed, 0, 0)) ::PostQuitMessage(1);
    return S_OK;
}

Status Win32Shell::create_window() {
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

    // Frameless: no caption and no sizing border, but maximizable and
    // minimizable from the page's buttons and the taskbar.
    const DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const std::wstring title = widen(config_.window.title);
    hwnd_ = ::CreateWindowExW(WS_EX_APPWINDOW, window_class, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              config_.window.width, config_.window.height, nullptr, nullptr, inst, this);
    if (hwnd_ == nullptr) return Error{"the window could not be created: " + platform::last_error_text()};
    *task_window_ = hwnd_;
    dpi_ = ::GetDpiForWindow(hwnd_);
    if (dpi_ == 0) dpi_ = USER_DEFAULT_SCREEN_DPI;
    ::SetWindowPos(hwnd_, nullptr, 0, 0, scaled(config_.window.width), scaled(config_.window.height),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (big_icon_) ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
    if (small_icon_) ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
    return ok_status();
}

void Win32Shell::post_task(const std::atomic<HWND>& target, std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    HWND window = target;
    // A window that is gone takes no more tasks; the task is dropped here.
    if (window == nullptr || !::PostMessageW(window, msg_run_task, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

HRESULT Win32Shell::on_environment(HRESULT result, wv::ICoreWebView2Environment* env) {
    if (FAILED(result)) return fail("the WebView2 environment could not be created", result);
    if (env == nullptr) return fail("the WebView2 environment could not be created", E_POINTER);
    adopt(env_, env);
    Com<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
    make_handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, wv::iid_controller_completed, HRESULT,
                 wv::ICoreWebView2Controller*>(
        done, [this](HRESULT r, wv::ICoreWebView2Controller* c) { return on_controller(r, c); });
    const HRESULT hr = env->CreateCoreWebView2Controller(hwnd_, done.get());
    if (FAILED(hr)) return fail("the webview could not be created", hr);
    return S_OK;
}

HRESULT Win32Shell::on_controller(HRESULT result, wv::ICoreWebView2Controller* controller) {
    if (FAILED(result)) return fail("the webview could not be created", result);
    if (controller == nullptr) return fail("the webview could not be created", E_POINTER);
    adopt(controller_, controller);
    HRESULT hr = controller->get_CoreWebView2(webview_.put());
    if (SUCCEEDED(hr) && !webview_) hr = E_POINTER;
    if (FAILED(hr)) return fail("the webview has no content view", hr);
    fit_webview();

    // Everything the page relies on is in place before it is opened: its
    // requests answered here (never sent out to the network), its messages
    // heard, the top frame kept home, and `hostBridge` in every document.
    const std::wstring filter = widen(core_.origin()) + L"*";
    hr = webview_->AddWebResourceRequestedFilter(filter.c_str(), wv::resource_context_all);
    if (FAILED(hr)) return fail("the page origin could not be claimed", hr);

    hr = listen<wv::ICoreWebView2WebResourceRequestedEventHandler, wv::iid_web_resource_requested>(
        &wv::ICoreWebView2::add_WebResourceRequested, &Win32Shell::on_resource);
    if (FAILED(hr)) return fail("the page's requests could not be taken over", hr);
    hr = listen<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::iid_web_message_received>(
        &wv::ICoreWebView2::add_WebMessageReceived, &Win32Shell::on_web_message);
    if (FAILED(hr)) return fail("the page's messages could not be received", hr);
    hr = listen<wv::ICoreWebView2NavigationStartingEventHandler, wv::iid_navigation_starting>(
        &wv::ICoreWebView2::add_NavigationStarting, &Win32Shell::on_navigation_starting);
    if (FAILED(hr)) return fail("navigations could not be watched", hr);
    hr = listen<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::iid_new_window_requested>(
        &wv::ICoreWebView2::add_NewWindowRequested, &Win32Shell::on_new_window);
    if (FAILED(hr)) return fail("new windows could not be watched", hr);

    const std::wstring script = widen(bridge_script(core_.key(), post_expression));
    Com<wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> added;
    make_handler<wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, wv::iid_add_script_completed,
                 HRESULT, LPCWSTR>(added, [this](HRESULT r, LPCWSTR) { return on_script_added(r); });
    hr = webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
    if (FAILED(hr)) return fail("the host bridge could not be placed into the page", hr);
    return S_OK;
}

// The page is opened, and the window shown, once `hostBridge` is sure to be
// in every document.
HRESULT Win32Shell::on_script_added(HRESULT result) {
    if (FAILED(result)) return fail("the host bridge could not be placed into the page", result);
    if (!webview_ || !build_error_.empty()) return S_OK;
    const std::wstring start = widen(core_.origin() + std::string(config_.window.page));
    const HRESULT hr = webview_->Navigate(start.c_str());
    if (FAILED(hr)) return fail("the page could not be opened", hr);
    ready_ = true;
    ::KillTimer(hwnd_, startup_timer);
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::SetForegroundWindow(hwnd_);
    if (controller_) controller_->MoveFocus(0);  // focus only; the page works without it
    return S_OK;
}

// Every request to the page origin is answered here, from the embedded page;
// none reaches the network, not even one that cannot be read.
HRESULT Win32Shell::on_resource(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
    std::optional<ServedFile> file;
    Com<wv::ICoreWebView2WebResourceRequest> request;
    CoString uri;
    if (SUCCEEDED(args->get_Request(request.put())) && request && SUCCEEDED(request->get_Uri(uri.put()))) {
        const std::string text = utf8(uri);
        if (core_.on_page_origin(text)) {
            const auto slash = text.find('/', page_scheme.size() + 3);
            std::string path = slash == std::string::npos ? "/" : text.substr(slash);
            path = path.substr(0, path.find_first_of("?#"));
            file = serve_page_path(path);
        }
    }

    Com<IStream> body;
    std::wstring headers;
    int status = 404;
    const wchar_t* reason = L"Not Found";
    if (file) {
        *body.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                          static_cast<UINT>(file->bytes.size()));
        if (body) {
            headers = L"Content-Type: " + widen(file->content_type);
            status = 200;
            reason = L"OK";
        } else {
            status = 500;
            reason = L"Internal Server Error";
        }
    }
    Com<wv::ICoreWebView2WebResourceResponse> response;
    HRESULT hr = env_->CreateWebResourceResponse(body.get(), status, reason, headers.c_str(), response.put());
    if (SUCCEEDED(hr)) hr = args->put_Response(response.get());
    if (FAILED(hr)) std::fprintf(stderr, "a page request could not be answered: %s\n", hresult_text(hr).c_str());
    return hr;
}

HRESULT Win32Shell::on_web_message(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoString raw, source;
    if (FAILED(args->TryGetWebMessageAsString(raw.put()))) return S_OK;  // not a text: not ours
    // Without the sender's address the call is treated as a foreign one.
    if (FAILED(args->get_Source(source.put()))) source.reset();
    const Json envelope = Json::parse(utf8(raw), nullptr, false);
    if (!envelope.is_object() || !envelope.contains("id") || !envelope["id"].is_number_integer() ||
        !envelope.contains("message") || !envelope["message"].is_string())
        return S_OK;
    const Json id = envelope["id"];
    const ShellCore::Action action = core_.on_message(envelope["message"].get_ref<const std::string&>(), utf8(source),
                                                      [this, id](const std::string& text) { answer(id, text); });
    if (auto* now = std::get_if<ShellCore::Answer>(&action)) {
        answer(id, now->text);
        // Window operations act once answered, so closing never pulls the
        // view away under a call that is still being answered.
        if (now->then) window_op(*now->then);
    }
    return S_OK;
}

void Win32Shell::answer(const Json& id, const std::string& text) {
    if (!webview_) return;
    Json reply = Json::object();
    reply["id"] = id;
    reply["answer"] = text;
    const std::wstring json = widen(json_text(reply));
    const HRESULT hr = webview_->PostWebMessageAsJson(json.c_str());
    if (FAILED(hr)) std::fprintf(stderr, "an answer could not be sent to the page: %s\n", hresult_text(hr).c_str());
}

// The top frame stays on the page origin.
HRESULT Win32Shell::on_navigation_starting(wv::ICoreWebView2NavigationStartingEventArgs* args) {
    CoString uri;
    const HRESULT got = args->get_Uri(uri.put());
    if (SUCCEEDED(got) && core_.on_navigation(utf8(uri)) == ShellCore::Navigation::allow) return S_OK;
    return args->put_Cancel(TRUE);
}

// No window opens inside the app; an address for the system's handler goes there.
HRESULT Win32Shell::on_new_window(wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
    CoString uri;
    if (SUCCEEDED(args->get_Uri(uri.put()))) core_.on_navigation(utf8(uri));
    return args->put_Handled(TRUE);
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
                if (!ready_) fail("the webview did not come up within 60 s", HRESULT_FROM_WIN32(ERROR_TIMEOUT));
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
            // Closing is always allowed.
            ::DestroyWindow(hwnd_);
            return 0;
        case WM_ENDSESSION:
            // The user's session is ending: the process may be ended as soon
            // as this returns, with no WM_DESTROY, so both exit moments run now.
            if (wp && ready_) {
                report_exit(ExitEvent::exit_request);
                report_exit(ExitEvent::final_exit);
            }
            return 0;
        case WM_DESTROY:
            *task_window_ = nullptr;
            if (controller_) controller_->Close();
            if (ready_) report_exit(ExitEvent::exit_request);
            hwnd_ = nullptr;
            ::PostQuitMessage(0);
            return 0;
        default: return ::DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

}  // namespace

Result<int> run_shell(const AppConfig& config, const ShellHandlers& handlers) {
    Win32Shell shell(config, handlers);
    return shell.run();
}

}  // namespace reda::host
