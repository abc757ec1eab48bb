// The window shell on Windows: a frameless Win32 window holding a WebView2
// webview. Needs user32, gdi32, ole32, shlwapi, shell32 and, at run time,
// WebView2Loader.dll beside the executable with the WebView2 runtime
// installed on the machine. The page is served under https://HOST/ through
// the web-resource-requested filter; `hostBridge` talks to the host with web
// messages that carry a call id, answered by id.
#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <utility>

#include "host/assets.h"
#include "host/bridge_protocol.h"
#include "host/json_text.h"
#include "host/page_serving.h"
#include "host/shell.h"
#include "host/webview2_api.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace reda::host {
namespace {

using platform::win32::narrow;
using platform::win32::widen;
namespace wv = reda::webview2;

constexpr std::string_view page_scheme = "https";
constexpr wchar_t window_class[] = L"DideduRedaWindow";
// Posted by a start-up callback that failed. The loop in run() looks for it before dispatching, so
// the window procedure has no case for it.
constexpr UINT msg_environment_failed = WM_APP + 1;

// Releases a COM interface when it goes out of scope.
template <class T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // For COM out-parameters, which overwrite the slot without releasing what was there, hence the
    // reset first. The pointer written into it arrives with its reference already counted, so
    // unlike adopt() nothing is added.
    T** put() {
        reset();
        return &p_;
    }
    // For a pointer borrowed from a callback's arguments: it takes a reference of its own. AddRef
    // comes before reset, so adopting the pointer already held cannot drop its count to zero in
    // between.
    void adopt(T* p) {
        if (p) p->AddRef();
        reset();
        p_ = p;
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Frees a string the webview allocated.
struct CoString {
    LPWSTR p = nullptr;
    // Freeing null does nothing and utf8() turns null into an empty text, so a getter that fills
    // nothing in needs no special case.
    ~CoString() { ::CoTaskMemFree(p); }
    std::string utf8() const { return p ? narrow(p) : std::string(); }
};

// A COM handler object forwarding Invoke to a member function of the shell.
template <class Interface, const GUID& iid, class... Args>
class Handler final : public Interface {
public:
    using Fn = std::function<HRESULT(Args...)>;
    explicit Handler(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
            *out = static_cast<Interface*>(this);
            // The caller owns the pointer it receives and will release it, so it has to be counted
            // here.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&refs_);
        // The object deletes itself with its last reference, so it must be created with new, as
        // make_handler does, and not touched after a Release that may be the last.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    Fn fn_;
    LONG refs_ = 1;
};

// Made with one reference, which the caller releases once it has handed the
// object to the webview.
template <class Interface, const GUID& iid, class... Args, class F>
Interface* make_handler(F fn) {
    return new Handler<Interface, iid, Args...>(std::function<HRESULT(Args...)>(std::move(fn)));
}

std::string hresult_text(HRESULT hr) {
    // Two characters of prefix, eight digits and the terminator take 11 of the 16 bytes; E_FAIL,
    // for example, prints as 0x80004005.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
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

// Holds the window and its webview for one run. Start-up is a chain of callbacks delivered while
// run() pumps messages: on_environment asks for the controller, on_controller sets up the webview,
// and the completion of the script registration opens the page and shows the window. A step that
// fails stores build_error_ and posts msg_environment_failed, which ends the loop.
class Win32Shell {
public:
    Win32Shell(const AppConfig& config, const ShellHandlers& handlers)
        : config_(config), handlers_(handlers), key_(new_bridge_key()) {}

    Result<int> run();

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);

    Status create_window();
    HRESULT on_environment(HRESULT result, wv::ICoreWebView2Environment* env);
    HRESULT on_controller(HRESULT result, wv::ICoreWebView2Controller* controller);
    HRESULT on_web_message(wv::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource(wv::ICoreWebView2WebResourceRequestedEventArgs* args);
    Settle handle(const BridgeCall& call);
    void window_op(WindowOp op);
    void fit_webview();
    // Reports one exit moment to the handlers, at most once each.
    void report_exit(ExitEvent event) {
        bool& done = exit_reported_[static_cast<int>(event)];
        if (done) return;
        // Marked before the handler runs, so a nested or later report of the same moment returns
        // at once, as when WM_DESTROY follows WM_ENDSESSION.
        done = true;
        handlers_.exit(event);
    }
    // Sizes in the configuration are for 96 DPI: 800 becomes 1200 at 144 DPI.
    int scaled(int logical) const { return ::MulDiv(logical, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI); }
    // Ends in a slash, so the page's name and the filter's wildcard are appended directly.
    std::string origin() const { return std::string(page_scheme) + "://" + std::string(config_.page_host) + "/"; }

    // References, not copies: the configuration and the handlers must outlive the shell.
    const AppConfig& config_;
    const ShellHandlers& handlers_;
    // Made once per shell: on_controller puts it into the bridge script, and on_web_message hands
    // the same key to parse_call.
    const std::string key_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    HICON big_icon_ = nullptr;
    HICON small_icon_ = nullptr;
    Com<wv::ICoreWebView2Environment> env_;
    Com<wv::ICoreWebView2Controller> controller_;
    Com<wv::ICoreWebView2> webview_;
    std::string build_error_;
    // Set once the page has been asked for. Until then exit moments are not reported, and run()
    // treats the end of its loop as a failed start.
    bool ready_ = false;
    bool exit_reported_[2] = {false, false};  // per ExitEvent
};

// Blocks until the window is gone or start-up has failed. The window is created hidden before the
// environment is requested, because the controller needs it as a parent; it is shown only after
// the bridge script has been registered.
Result<int> Win32Shell::run() {
    // WebView2Loader.dll from beside the program only, never from the search path.
    auto exe = platform::executable_path();
    if (!exe) return Error{"the program's own path is unknown"};
    const platform::Path loader_path = exe->parent_path() / L"WebView2Loader.dll";
    HMODULE loader = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) return Error{"WebView2Loader.dll could not be loaded: " + platform::last_error_text()};
    // Going through void* avoids the compiler's warning about casting between unlike function
    // types.
    auto create_environment = reinterpret_cast<wv::CreateEnvironmentFn>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create_environment == nullptr)
        return Error{"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: " +
                     platform::last_error_text()};

    // WebView2 needs a single-threaded apartment whose thread pumps messages. A thread already set
    // up that way returns S_FALSE, which passes; one in the multithreaded apartment fails here.
    const HRESULT co = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(co)) return Error{"COM could not be initialised: " + hresult_text(co)};

    auto data_dir = platform::webview_data_dir();
    if (!data_dir) return Error{data_dir.error()};
    if (auto made = create_window(); !made) return Error{made.error()};

    auto* done = make_handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                              wv::iid_environment_completed, HRESULT, wv::ICoreWebView2Environment*>(
        [this](HRESULT r, wv::ICoreWebView2Environment* e) { return on_environment(r, e); });
    const HRESULT started = create_environment(nullptr, data_dir->c_str(), nullptr, done);
    // Gives up the creator's reference. The webview holds its own for as long as the completion is
    // outstanding, so the handler lives exactly as long as it is needed.
    done->Release();
    if (FAILED(started)) {
        ::DestroyWindow(hwnd_);
        return Error{"the WebView2 environment could not be created: " + hresult_text(started)};
    }

    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Leaves without WM_QUIT, while the window still exists; the failure branch below destroys
        // it.
        if (msg.message == msg_environment_failed && msg.hwnd == hwnd_) break;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    if (!ready_) {
        // The webview never came up: no window was shown, no exit to report.
        webview_.reset();
        controller_.reset();
        env_.reset();
        // WM_DESTROY clears hwnd_, so a window that was already closed during start-up is not
        // destroyed a second time.
        if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
        return Error{build_error_.empty() ? "the window closed before the webview was ready" : build_error_};
    }
    // The webview's objects are released before the final exit is reported, so no callback into
    // this shell is left when the handler does its work.
    webview_.reset();
    controller_.reset();
    env_.reset();
    report_exit(ExitEvent::final_exit);
    if (big_icon_) ::DestroyIcon(big_icon_);
    if (small_icon_) ::DestroyIcon(small_icon_);
    // For WM_QUIT this is the value given to PostQuitMessage, so a normal close returns 0.
    return static_cast<int>(msg.wParam);
}

Status Win32Shell::create_window() {
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    // A failed load leaves null, which is tolerated: the window gets no icon of its own, and the
    // checks before WM_SETICON and DestroyIcon skip it.
    big_icon_ = static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                                ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    small_icon_ = static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                  ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                                  LR_DEFAULTCOLOR));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Shell::window_proc;
    wc.hInstance = inst;
    wc.hIcon = big_icon_;
    wc.hIconSm = small_icon_;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = window_class;
    // The class is not unregistered at the end, so a second shell in the same process finds it
    // there and may use it.
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return Error{"the window class could not be registered: " + platform::last_error_text()};

    // Frameless: no caption and no sizing border, but maximizable and
    // minimizable from the page's buttons and the taskbar.
    const DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const std::wstring title = widen(config_.window.title);
    // `this` travels as the creation parameter; window_proc stores it at WM_NCCREATE, before this
    // call returns.
    hwnd_ = ::CreateWindowExW(WS_EX_APPWINDOW, window_class, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              config_.window.width, config_.window.height, nullptr, nullptr, inst, this);
    if (hwnd_ == nullptr) return Error{"the window could not be created: " + platform::last_error_text()};
    // The DPI is known only once the window exists on a monitor, so it is created at the unscaled
    // size and then resized: a width of 1000 becomes 1250 at 120 DPI. Zero means the query failed,
    // and 96 is used.
    dpi_ = ::GetDpiForWindow(hwnd_);
    if (dpi_ == 0) dpi_ = USER_DEFAULT_SCREEN_DPI;
    ::SetWindowPos(hwnd_, nullptr, 0, 0, scaled(config_.window.width), scaled(config_.window.height),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (big_icon_) ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
    if (small_icon_) ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
    return ok_status();
}

HRESULT Win32Shell::on_environment(HRESULT result, wv::ICoreWebView2Environment* env) {
    // The callbacks return S_OK even on failure: their result goes to the webview, not to run(),
    // which learns of the failure from build_error_ and the posted message. The text is stored
    // first, so it is there when the loop ends.
    if (FAILED(result) || env == nullptr) {
        build_error_ = "the WebView2 environment could not be created: " + hresult_text(result);
        ::PostMessageW(hwnd_, msg_environment_failed, 0, 0);
        return S_OK;
    }
    // The argument is only lent for the callback. The environment is kept because on_resource
    // needs it to build responses.
    env_.adopt(env);
    auto* done = make_handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                              wv::iid_controller_completed, HRESULT, wv::ICoreWebView2Controller*>(
        [this](HRESULT r, wv::ICoreWebView2Controller* c) { return on_controller(r, c); });
    const HRESULT hr = env->CreateCoreWebView2Controller(hwnd_, done);
    done->Release();
    if (FAILED(hr)) {
        build_error_ = "the webview could not be created: " + hresult_text(hr);
        ::PostMessageW(hwnd_, msg_environment_failed, 0, 0);
    }
    return S_OK;
}

HRESULT Win32Shell::on_controller(HRESULT result, wv::ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        build_error_ = "the webview could not be created: " + hresult_text(result);
        ::PostMessageW(hwnd_, msg_environment_failed, 0, 0);
        return S_OK;
    }
    controller_.adopt(controller);
    // Success with a null pointer is treated as failure too, since everything below uses the view.
    if (FAILED(controller->get_CoreWebView2(webview_.put())) || !webview_) {
        build_error_ = "the webview has no content view";
        ::PostMessageW(hwnd_, msg_environment_failed, 0, 0);
        return S_OK;
    }
    // WM_SIZE messages that came before the controller existed were ignored, so the first size is
    // set here.
    fit_webview();

    // The page is opened once `hostBridge` is sure to be in every document.
    const std::wstring script = widen(bridge_script(key_, post_expression));
    auto* added = make_handler<wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                               wv::iid_add_script_completed, HRESULT, LPCWSTR>([this](HRESULT r, LPCWSTR) {
        // On failure the page is not opened and ready_ stays false, so run() returns the error
        // instead of an exit status.
        if (FAILED(r)) {
            build_error_ = "the host bridge could not be placed into the page: " + hresult_text(r);
            ::PostMessageW(hwnd_, msg_environment_failed, 0, 0);
            return S_OK;
        }
        const std::wstring start = widen(origin() + std::string(config_.window.page));
        webview_->Navigate(start.c_str());
        ready_ = true;
        ::ShowWindow(hwnd_, SW_SHOWNORMAL);
        ::SetForegroundWindow(hwnd_);
        controller_->MoveFocus(0);
        return S_OK;
    });
    // Its completion arrives through the message loop, after this method has returned, so the
    // filter and both handlers below are in place before the page is opened.
    webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added);
    added->Release();

    // The webview raises the request event only for addresses that match a filter; the trailing *
    // covers every path under the origin.
    const std::wstring filter = widen(origin()) + L"*";
    webview_->AddWebResourceRequestedFilter(filter.c_str(), wv::resource_context_all);
    // Both registrations write to this one token. Its value is not needed, as the handlers are not
    // removed one by one but go with the webview.
    wv::EventRegistrationToken token{};
    auto* resource = make_handler<wv::ICoreWebView2WebResourceRequestedEventHandler, wv::iid_web_resource_requested,
                                  wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs*>(
        [this](wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs* a) { return on_resource(a); });
    webview_->add_WebResourceRequested(resource, &token);
    resource->Release();
    auto* message = make_handler<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::iid_web_message_received,
                                 wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs*>(
        [this](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* a) { return on_web_message(a); });
    webview_->add_WebMessageReceived(message, &token);
    message->Release();

    return S_OK;
}

// Every request to the page origin is answered from the embedded page.
HRESULT Win32Shell::on_resource(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<wv::ICoreWebView2WebResourceRequest> request;
    // Returning without setting a response leaves the request to the webview's ordinary handling;
    // the same holds for the other early returns here.
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    CoString uri;
    if (FAILED(request->get_Uri(&uri.p))) return S_OK;
    const std::string text = uri.utf8();
    if (!is_page_origin(text, page_scheme, config_.page_host)) return S_OK;
    const auto slash = text.find('/', page_scheme.size() + 3);
    std::string path = slash == std::string::npos ? "/" : text.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));

    const auto file = serve_page_path(path);
    // Stays null for an unknown path, which makes the 404 a response without a body.
    Com<IStream> body;
    std::wstring headers;
    int status = 404;
    const wchar_t* reason = L"Not Found";
    // SHCreateMemStream copies the bytes into a new stream and returns it with one reference,
    // which `body` takes over and releases at the end.
    if (file) {
        *body.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                          static_cast<UINT>(file->bytes.size()));
        headers = L"Content-Type: " + widen(file->content_type);
        status = 200;
        reason = L"OK";
    }
    Com<wv::ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(env_->CreateWebResourceResponse(body.get(), status, reason, headers.c_str(), response.put())))
        args->put_Response(response.get());
    return S_OK;
}

// Handles one call from start to end on the window's thread: unwrap the envelope, parse the call,
// check the sender's origin, run it, post the answer. Other window messages wait until the command
// has returned.
HRESULT Win32Shell::on_web_message(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoString raw, source;
    if (FAILED(args->TryGetWebMessageAsString(&raw.p))) return S_OK;  // not a text: not ours
    args->get_Source(&source.p);
    // With exceptions off, malformed text gives a discarded value, which is not an object and
    // falls out at the next check.
    const Json envelope = Json::parse(raw.utf8(), nullptr, false);
    // Each contains() must come before its lookup: on a const object, [] with a missing key is
    // undefined behaviour.
    if (!envelope.is_object() || !envelope.contains("id") || !envelope["id"].is_number_integer() ||
        !envelope.contains("message") || !envelope["message"].is_string())
        return S_OK;
    const BridgeCall call = parse_call(envelope["message"].get<std::string>(), key_);
    if (std::holds_alternative<DroppedCall>(call)) return S_OK;  // never answered

    // A call from another origin is answered with a rejection rather than dropped, so its promise
    // settles, but handle() is not reached.
    const Settle settle = is_page_origin(source.utf8(), page_scheme, config_.page_host)
                              ? handle(call)
                              : Settle::reject(std::string(foreign_origin_text));
    Json reply = Json::object();
    // The id goes back unchanged, because the page's script finds the waiting promise by it and
    // ignores an id it does not know.
    reply["id"] = envelope["id"];
    reply["answer"] = reply_text(settle);
    const std::wstring json = widen(json_text(reply));
    // Sent as JSON, the reply reaches the page already parsed, so its listener reads data.id and
    // data.answer directly.
    if (webview_) webview_->PostWebMessageAsJson(json.c_str());

    // Window operations act once answered, so closing never pulls the view
    // away under a call that is still being answered.
    if (auto* w = std::get_if<WindowCall>(&call); w != nullptr && settle.resolved) window_op(w->op);
    return S_OK;
}

Settle Win32Shell::handle(const BridgeCall& call) {
    if (auto* c = std::get_if<CommandCall>(&call)) return handlers_.command(c->command, c->args);
    if (auto* o = std::get_if<OpenExternalCall>(&call)) return open_external_call(o->url, &platform::open_external);
    if (auto* r = std::get_if<RefusedCall>(&call)) return Settle::reject(r->text);
    // What is left is a window call, as dropped calls were filtered out earlier. It resolves with
    // null here, and on_web_message carries out the operation after posting the answer.
    return Settle::resolve(Json(nullptr));
}

void Win32Shell::window_op(WindowOp op) {
    switch (op) {
        case WindowOp::minimize:
            ::ShowWindow(hwnd_, SW_MINIMIZE);
            break;
        case WindowOp::toggle_maximize:
            ::ShowWindow(hwnd_, ::IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
            break;
        // Posted rather than destroyed directly, so the window goes only after the webview's
        // message callback has returned.
        case WindowOp::close:
            ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
            break;
        // The press happened inside the webview, which may hold the mouse capture; it has to be
        // released before the move loop can follow the pointer.
        case WindowOp::drag:
            // The system's own move loop, as if the press were on a caption.
            ::ReleaseCapture();
            ::PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
            break;
    }
}

void Win32Shell::fit_webview() {
    // WM_SIZE can arrive before the controller exists; on_controller makes up for it with a call
    // of its own.
    if (!controller_) return;
    RECT r;
    ::GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
}

LRESULT CALLBACK Win32Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        // Set here because messages sent during creation already reach on_message, before
        // CreateWindowExW has returned the handle.
        static_cast<Win32Shell*>(cs->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<Win32Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // A message that comes before WM_NCCREATE finds no shell stored yet and gets the default
    // handling.
    if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return self->on_message(msg, wp, lp);
}

LRESULT Win32Shell::on_message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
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
                    // The position is relative to the monitor, not the desktop. With a 40-pixel
                    // taskbar at the top of a 1920x1080 monitor, y is 40 and the height 1040; on a
                    // second monitor starting at x = 1920, x is still 0.
                    mm->ptMaxPosition.x = mi.rcWork.left - mi.rcMonitor.left;
                    mm->ptMaxPosition.y = mi.rcWork.top - mi.rcMonitor.top;
                    mm->ptMaxSize.x = mi.rcWork.right - mi.rcWork.left;
                    mm->ptMaxSize.y = mi.rcWork.bottom - mi.rcWork.top;
                }
            }
            return 0;
        }
        case WM_DPICHANGED: {
            // Stored first, so scaled() works with the new value during the resize. lp holds the
            // rectangle Windows suggests, which keeps the window's apparent size on the new
            // monitor.
            dpi_ = HIWORD(wp);
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            ::SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            fit_webview();
            return 0;
        case WM_MOVE:
            // The webview cannot see its parent move, and needs the new position to place its own
            // pop-ups.
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_ACTIVATE:
            // Activation gives the focus to the outer window; passing it on lets keystrokes reach
            // the page.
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
                // Both go out in their usual order. If WM_DESTROY and the end of run() still
                // follow, report_exit ignores the repeats. A zero wp means the session is not
                // ending after all.
                report_exit(ExitEvent::exit_request);
                report_exit(ExitEvent::final_exit);
            }
            return 0;
        case WM_DESTROY:
            // Closed while the parent window still exists, and before the exit handler runs.
            if (controller_) controller_->Close();
            if (ready_) report_exit(ExitEvent::exit_request);
            // Tells run() that there is no window left to destroy. The quit message posted next
            // ends its loop, after which the final exit is reported.
            hwnd_ = nullptr;
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

}  // namespace

Result<int> run_shell(const AppConfig& config, const ShellHandlers& handlers) {
    // The callbacks hold a plain pointer to this object, so it has to stay alive until run() has
    // released the webview.
    Win32Shell shell(config, handlers);
    return shell.run();
}

}  // namespace reda::host
