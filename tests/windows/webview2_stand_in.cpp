// A stand-in WebView2 runtime for the Wine window tests, built twice: as
// WebView2Loader.dll (the loader's export) and as the installed runtime's
// EmbeddedBrowserWebView.dll (the runtime's own export). It implements the
// few interfaces the Windows shell uses (from the shell's own declarations)
// and plays one scenario, named by REDA_WV2_SCENARIO:
//   run          the page's side of a whole session: resources, bridge calls,
//                navigations, new windows, window operations, and close
//   slow         a login held open by a slow portal, another login queued
//                behind it, a window operation meanwhile, and close
//   resume       a core started and confirmed, a quiet spell, then the
//                window told that the machine resumed; which requests the
//                core's controller got after that (REDA_WV2_REQUESTS names
//                the stand-in core's request log), and close
//   fail:STEP    the step STEP of the webview's creation fails (see `steps`)
// It writes what it sees, one fact a line, to the file REDA_WV2_LOG, and the
// bodies of the page's resources to REDA_WV2_OUT\N.body; the test script
// (window_scenarios.sh) judges them. Callbacks arrive later on the caller's
// thread, from its message loop, as the real runtime's do.
#include <windows.h>
#include <objidl.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/shells/webview2_api.h"

namespace wv = reda::webview2;

namespace {

// ---- small helpers ----------------------------------------------------------

std::wstring env(const wchar_t* name) {
    // GetEnvironmentVariableW returns the length without the terminator when the value fits, and
    // the needed size when it does not. The longest value read is therefore 4095 characters; a
    // longer one, an empty one and an unset one all give an empty string.
    wchar_t buf[4096];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
    return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    // The first call only measures. Passing the length explicitly keeps the terminator out of the
    // count, so "é" gives 1 wide unit in and exactly 2 bytes out. The empty case has returned
    // already because the API rejects a length of 0.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring wide(std::string_view s) {
    if (s.empty()) return {};
    // Measures first and fills second, as utf8 does in the other direction.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// The text is allocated with CoTaskMemAlloc because a COM caller frees a returned string with
// CoTaskMemFree. The + 1 makes room for the terminator, which the copy includes. A failed
// allocation gives null.
LPWSTR co_string(std::string_view s) {
    const std::wstring w = wide(s);
    auto* p = static_cast<LPWSTR>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    if (p != nullptr) std::copy(w.c_str(), w.c_str() + w.size() + 1, p);
    return p;
}

// A getter's answer.
HRESULT give(LPWSTR* out, std::string_view s) {
    *out = co_string(s);
    return S_OK;
}
HRESULT give(BOOL* out, BOOL v) {
    *out = v;
    return S_OK;
}

// Opens and closes the log for each line, so nothing is held back in a buffer here, and the
// sharing flags let another process read the file meanwhile. FILE_APPEND_DATA without the general
// write right puts each write at the end. Without REDA_WV2_LOG, or when the file cannot be opened,
// the line is dropped.
void record(const std::string& line) {
    const std::wstring path = env(L"REDA_WV2_LOG");
    if (path.empty()) return;
    HANDLE f = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(f);
}

// CREATE_ALWAYS replaces a file of the same name, so nothing of an earlier body remains. The size
// is passed along, so zero bytes in a body are written like others.
void save(const std::string& name, const std::string& bytes) {
    const std::wstring path = env(L"REDA_WV2_OUT") + L"\\" + wide(name);
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(f);
}

// The scenario's failing step, or "" when the webview comes up.
std::string failing_step() {
    const std::string scenario = utf8(env(L"REDA_WV2_SCENARIO"));
    // rfind with position 0 is a starts-with test. "fail:filter" gives "filter", while "run" gives
    // an empty string, which matches no step name.
    return scenario.rfind("fail:", 0) == 0 ? scenario.substr(5) : std::string();
}

// The result of STEP: a system error when the scenario fails it.
HRESULT step(const char* name) {
    // Stages that answer twice have two names, such as "controller" for the call itself and
    // "controller_callback" for its later result, so a scenario can fail either one. Only a
    // failure is logged here.
    if (failing_step() != name) return S_OK;
    record(std::string("failing ") + name);
    return E_ACCESSDENIED;
}

// Every answer the host gave, for a scenario that waits on one.
std::string& answers_seen() {
    // PostWebMessageAsJson appends to this text and the poll in play_resume searches it; nothing
    // clears it in between.
    static std::string a;
    return a;
}

// Later, on this thread, from its message loop.
std::map<UINT_PTR, std::function<void()>>& timers() {
    static std::map<UINT_PTR, std::function<void()>> t;
    return t;
}
// With no window, SetTimer chooses the id itself and the callback runs when this thread's message
// loop dispatches WM_TIMER. Jobs therefore run only while the host pumps messages. It also means
// the job can be stored after SetTimer returns, since the callback cannot run in between.
void later(UINT ms, std::function<void()> job) {
    const UINT_PTR id = ::SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        auto it = timers().find(id);
        if (it == timers().end()) return;
        // The timer is killed first, which makes the job run once. The job is moved out and its
        // entry erased before it runs, because the job may itself call later() and so change the
        // map, possibly under the same id.
        auto run = std::move(it->second);
        timers().erase(it);
        run();
    });
    timers()[id] = std::move(job);
}

// ---- COM plumbing -----------------------------------------------------------

template <class... Interfaces>
class Object : public Interfaces... {
public:
    // Release deletes the object through this base, so the destructor has to be virtual for the
    // derived class to let go of the handlers and strings it holds.
    virtual ~Object() = default;
    // The requested id is not looked at: a non-null out gets the object as its first listed
    // interface, with a reference added for the caller. Going through the first interface keeps
    // the cast to IUnknown unambiguous when several are listed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = static_cast<IUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this));
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied to a local because refs_ no longer exists after the delete. It is a
        // plain number, not an atomic one, so AddRef and Release have to stay on one thread.
        const long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    // Starts at 1: whoever creates the object owns that reference and must release it or pass it
    // on. The senders below do so by releasing their args after Invoke.
    long refs_ = 1;
};

// Fills a declared method that no scenario needs with an E_NOTIMPL answer; override makes the
// compiler reject a name the interface does not have. In WebView the numbers are places counted
// from 0, so Navigate, between w1 and w3, is 2.
#define UNUSED_SLOT(n) \
    HRESULT STDMETHODCALLTYPE unused_##n() override { return E_NOTIMPL; }

// Holds one counted reference. There is no destructor, so the owner has to call set(nullptr) when
// it goes, as ~ResourceArgs and ~WebView do.
template <class T>
struct Held {
    T* p = nullptr;
    void set(T* v) {
        // The new pointer gains its reference before the old one loses its own. In the other
        // order, setting the same pointer again could delete the object while it is being stored.
        if (v) v->AddRef();
        if (p) p->Release();
        p = v;
    }
};

// ---- the page's requests and messages -------------------------------------

class Response final : public Object<wv::ICoreWebView2WebResourceResponse> {
public:
    std::string body;
    int status = 0;
    std::string reason, headers;
};

class Request final : public Object<wv::ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::string uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, uri_); }

private:
    std::string uri_;
};

// Carries one resource request to the handler and the response back. With readable false,
// get_Request fails with E_FAIL, so the handler has to answer without learning the URI.
class ResourceArgs final : public Object<wv::ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::string uri, bool readable) : uri_(std::move(uri)), readable_(readable) {}
    ~ResourceArgs() override { response.set(nullptr); }
    HRESULT STDMETHODCALLTYPE get_Request(wv::ICoreWebView2WebResourceRequest** out) override {
        if (!readable_) return E_FAIL;
        *out = new Request(uri_);
        return S_OK;
    }
    // Before a put_Response this gives null together with S_OK. Otherwise the caller gets a
    // reference of its own to release.
    HRESULT STDMETHODCALLTYPE get_Response(wv::ICoreWebView2WebResourceResponse** out) override {
        *out = response.p;
        if (response.p) response.p->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(wv::ICoreWebView2WebResourceResponse* r) override {
        // The downcast relies on the response coming from Environment::CreateWebResourceResponse,
        // which makes a Response. The slot takes its own reference, so the handler can release the
        // one it holds.
        response.set(static_cast<Response*>(r));
        return S_OK;
    }
    Held<Response> response;

private:
    std::string uri_;
    bool readable_;
};

// The source is whatever the sender names, which lets a scenario deliver a message as if from
// another origin.
class MessageArgs final : public Object<wv::ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::string source, std::string text) : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(out, source_); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        return give(out, text_);
    }  // not used by the shell
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return give(out, text_); }

private:
    std::string source_, text_;
};

// The handler may call put_Cancel during Invoke, and navigate reads cancel straight afterwards.
// Each navigation is presented as started by the user and not redirected.
class NavigationArgs final : public Object<wv::ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationArgs(std::string uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(out, uri_); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return give(v, TRUE); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return give(v, FALSE); }
    UNUSED_SLOT(n3)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return give(v, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
        cancel = v;
        return S_OK;
    }
    BOOL cancel = FALSE;

private:
    std::string uri_;
};

// handled starts as FALSE, so "handled=1" in the log means that the handler set it during Invoke.
class NewWindowArgs final : public Object<wv::ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(out, uri_); }
    UNUSED_SLOT(nw1)
    UNUSED_SLOT(nw2)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        handled = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return give(v, handled); }
    BOOL handled = FALSE;

private:
    std::string uri_;
};

// ---- the webview --------------------------------------------------------------

class WebView;
// Not a counted reference: the WebView constructor sets it and the destructor clears it. Timer
// jobs can fire after the webview is gone, so the code that uses this pointer tests it for null
// first.
WebView* the_webview = nullptr;

// Keeps one handler for each event, so a second registration replaces the first. The functions
// further down reach those handlers through the_webview and invoke them as the page's activity
// would.
class WebView final : public Object<wv::ICoreWebView2> {
public:
    WebView() { the_webview = this; }
    // The pointer is cleared before the handlers are released, so code that runs because of those
    // releases already finds no webview.
    ~WebView() override {
        the_webview = nullptr;
        resource.set(nullptr);
        message.set(nullptr);
        navigation.set(nullptr);
        new_window.set(nullptr);
        process_failed.set(nullptr);
    }
    UNUSED_SLOT(w0)
    UNUSED_SLOT(w1)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    UNUSED_SLOT(w3)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv::ICoreWebView2NavigationStartingEventHandler* h,
                                                     wv::EventRegistrationToken* token) override {
        return subscribe("navigation_handler", navigation, h, token);
    }
    UNUSED_SLOT(w5)
    UNUSED_SLOT(w6)
    UNUSED_SLOT(w7)
    UNUSED_SLOT(w8)
    UNUSED_SLOT(w9)
    UNUSED_SLOT(w10)
    UNUSED_SLOT(w11)
    UNUSED_SLOT(w12)
    UNUSED_SLOT(w13)
    UNUSED_SLOT(w14)
    UNUSED_SLOT(w15)
    UNUSED_SLOT(w16)
    UNUSED_SLOT(w17)
    UNUSED_SLOT(w18)
    UNUSED_SLOT(w19)
    UNUSED_SLOT(w20)
    UNUSED_SLOT(w21)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv::ICoreWebView2ProcessFailedEventHandler* h,
                                                wv::EventRegistrationToken* token) override {
        return subscribe("process_failed_handler", process_failed, h, token);
    }
    UNUSED_SLOT(w23)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR text, wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        // "script" fails this call, "script_callback" the completion that follows. The text is
        // kept because extract_key later finds the bridge key in it. done gets a reference of its
        // own, as the caller may release its one once this method returns, and that reference is
        // dropped after Invoke.
        if (HRESULT hr = step("script"); FAILED(hr)) return hr;
        script = utf8(text);
        events += " script";
        done->AddRef();
        later(10, [done] {
            const HRESULT r = step("script_callback");
            done->Invoke(r, SUCCEEDED(r) ? L"1" : nullptr);
            done->Release();
        });
        return S_OK;
    }
    UNUSED_SLOT(w25)
    UNUSED_SLOT(w26)
    UNUSED_SLOT(w27)
    HRESULT STDMETHODCALLTYPE Reload() override {
        record("reload");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // The answer goes to the log for the test script, and into the shared text for the
        // scenario that waits on a state.
        record("answer " + utf8(json));
        answers_seen() += utf8(json) + "\n";
        return S_OK;
    }
    UNUSED_SLOT(w30)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv::ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     wv::EventRegistrationToken* token) override {
        return subscribe("message_handler", message, h, token);
    }
    UNUSED_SLOT(w32)
    UNUSED_SLOT(w33)
    UNUSED_SLOT(w34)
    UNUSED_SLOT(w35)
    UNUSED_SLOT(w36)
    UNUSED_SLOT(w37)
    UNUSED_SLOT(w38)
    UNUSED_SLOT(w39)
    UNUSED_SLOT(w40)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv::ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     wv::EventRegistrationToken* token) override {
        return subscribe("new_window_handler", new_window, h, token);
    }
    UNUSED_SLOT(w42)
    UNUSED_SLOT(w43)
    UNUSED_SLOT(w44)
    UNUSED_SLOT(w45)
    UNUSED_SLOT(w46)
    UNUSED_SLOT(w47)
    UNUSED_SLOT(w48)
    UNUSED_SLOT(w49)
    UNUSED_SLOT(w50)
    UNUSED_SLOT(w51)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv::ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       wv::EventRegistrationToken* token) override {
        return subscribe("resource_handler", resource, h, token);
    }
    UNUSED_SLOT(w53)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv::WebResourceContext context) override {
        if (HRESULT hr = step("filter"); FAILED(hr)) return hr;
        // Each entry begins with a space so that play can append the whole text to "setup" and log
        // the order as one line, in the manner of "setup script message_handler".
        events += " filter(" + utf8(uri) + "," + std::to_string(static_cast<int>(context)) + ")";
        return S_OK;
    }

    // Takes a handler for an event, noting the setup step it belongs to.
    template <class H>
    HRESULT subscribe(const char* name, Held<H>& slot, H* h, wv::EventRegistrationToken* token) {
        // A failing step returns before anything is stored, so slot, token and events stay as they
        // were. Successful registrations share one counter and get the tokens 1, 2, 3 and so on,
        // whichever event they are for.
        if (HRESULT hr = step(name); FAILED(hr)) return hr;
        slot.set(h);
        token->value = ++tokens_;
        events += std::string(" ") + name;
        return S_OK;
    }

    Held<wv::ICoreWebView2WebResourceRequestedEventHandler> resource;
    Held<wv::ICoreWebView2WebMessageReceivedEventHandler> message;
    Held<wv::ICoreWebView2NavigationStartingEventHandler> navigation;
    Held<wv::ICoreWebView2NewWindowRequestedEventHandler> new_window;
    Held<wv::ICoreWebView2ProcessFailedEventHandler> process_failed;
    std::string script;
    std::string events;  // what was set up, in order
    // The host's window as given to the controller; the scenarios look at its size and state
    // directly through this handle.
    HWND window = nullptr;

private:
    __int64 tokens_ = 0;
};

class Controller final : public Object<wv::ICoreWebView2Controller> {
public:
    // The new webview's first reference belongs to the controller, whose destructor releases it. A
    // host that still holds one from get_CoreWebView2 keeps the webview alive beyond its
    // controller.
    explicit Controller(HWND parent) : view_(new WebView()) { view_->window = parent; }
    ~Controller() override {
        if (view_) view_->Release();
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return give(v, TRUE); }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
        *r = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        // The bounds are only remembered for get_Bounds; no window is moved or drawn.
        bounds_ = r;
        return S_OK;
    }
    UNUSED_SLOT(c4)
    UNUSED_SLOT(c5)
    UNUSED_SLOT(c6)
    UNUSED_SLOT(c7)
    UNUSED_SLOT(c8)
    HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
    UNUSED_SLOT(c10)
    UNUSED_SLOT(c11)
    UNUSED_SLOT(c12)
    UNUSED_SLOT(c13)
    UNUSED_SLOT(c14)
    UNUSED_SLOT(c15)
    UNUSED_SLOT(c16)
    UNUSED_SLOT(c17)
    UNUSED_SLOT(c18)
    UNUSED_SLOT(c19)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Closing only leaves a line in the log. The controller and its webview go when their last
        // references are released.
        record("controller closed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv::ICoreWebView2** out) override {
        // A failing step gives null with the error. Otherwise the caller receives its own
        // reference, apart from the one the controller keeps.
        if (HRESULT hr = step("webview"); FAILED(hr)) {
            *out = nullptr;
            return hr;
        }
        *out = view_;
        view_->AddRef();
        return S_OK;
    }

private:
    WebView* view_;
    RECT bounds_{};
};

class Environment final : public Object<wv::ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        // The controller is made only when the timer fires. Its first reference is given up after
        // Invoke, so it lives on only if the handler took one. When the second step fails, the
        // handler gets the error with a null controller.
        if (HRESULT hr = step("controller"); FAILED(hr)) return hr;
        done->AddRef();
        later(10, [parent, done] {
            const HRESULT r = step("controller_callback");
            Controller* c = SUCCEEDED(r) ? new Controller(parent) : nullptr;
            done->Invoke(r, c);
            if (c) c->Release();
            done->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        wv::ICoreWebView2WebResourceResponse** out) override {
        auto* r = new Response();
        r->status = status;
        r->reason = utf8(reason != nullptr ? reason : L"");
        r->headers = utf8(headers != nullptr ? headers : L"");
        if (content != nullptr) {
            // The stream is read from its current position in pieces of up to 64 KiB until a read
            // fails or gives 0 bytes. SUCCEEDED also accepts S_FALSE, which a stream may return
            // for a short last read, so those bytes are kept. The copied body does not depend on
            // the stream afterwards.
            char buf[65536];
            ULONG n = 0;
            while (SUCCEEDED(content->Read(buf, sizeof buf, &n)) && n > 0) r->body.append(buf, n);
        }
        *out = r;
        return S_OK;
    }
};

// ---- the session the page plays -------------------------------------------

std::string extract_key(const std::string& script) {
    // For a script beginning const key = "ab12" the marker is 13 characters long and the closing
    // quote is at 17, so 17 - 0 - 13 = 4 characters are taken. Without the marker or a closing
    // quote the key is empty.
    const std::string marker = "const key = \"";
    const auto at = script.find(marker);
    if (at == std::string::npos) return {};
    const auto end = script.find('"', at + marker.size());
    return end == std::string::npos ? std::string() : script.substr(at + marker.size(), end - at - marker.size());
}

std::string json_text(const std::string& s) {
    // Escapes only quotes and backslashes, so the text must hold no raw control characters such as
    // a line break. {"a":1} becomes "{\"a\":1}". UTF-8 bytes of other characters pass unchanged,
    // as none of them equals a quote or a backslash.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A bridge message carrying `key`, with the given further fields.
std::string keyed(const std::string& key, const std::string& fields) {
    // A comma always follows the key, so fields must hold at least one member.
    return "{\"key\":\"" + key + "\"," + fields + "}";
}

// The inner message is JSON text carried as a string inside a second JSON object with the id, so
// the receiver has to parse twice. Invoke runs the handler before it returns. After it only args
// is touched, since a "close" message may end the webview that v points to.
void send(int id, const std::string& source, const std::string& inner) {
    WebView* v = the_webview;
    if (v == nullptr || v->message.p == nullptr) return;
    const std::string envelope = "{\"id\":" + std::to_string(id) + ",\"message\":" + json_text(inner) + "}";
    auto* args = new MessageArgs(source, envelope);
    v->message.p->Invoke(v, args);
    args->Release();
}

// The number names the file the body is saved to. The response is read right after Invoke, so an
// answer given later would be logged as unanswered. r is borrowed from args, which is why args is
// released last.
void request(int n, const std::string& uri, bool readable) {
    WebView* v = the_webview;
    if (v == nullptr || v->resource.p == nullptr) return;
    auto* args = new ResourceArgs(uri, readable);
    const HRESULT hr = v->resource.p->Invoke(v, args);
    Response* r = args->response.p;
    if (r == nullptr) {
        record("resource " + uri + " unanswered hr=" + std::to_string(hr));
    } else {
        save(std::to_string(n) + ".body", r->body);
        record("resource " + (readable ? uri : std::string("(unreadable)")) + " " + std::to_string(r->status) + " [" +
               r->headers + "] " + std::to_string(r->body.size()) + " " + std::to_string(n) + ".body");
    }
    args->Release();
}

void navigate(const std::string& uri) {
    WebView* v = the_webview;
    if (v == nullptr || v->navigation.p == nullptr) return;
    auto* args = new NavigationArgs(uri);
    // The decision is read between Invoke and Release, because the release may delete args.
    v->navigation.p->Invoke(v, args);
    record("navigation " + uri + " cancel=" + std::to_string(args->cancel));
    args->Release();
}

void new_window(const std::string& uri) {
    WebView* v = the_webview;
    if (v == nullptr || v->new_window.p == nullptr) return;
    auto* args = new NewWindowArgs(uri);
    v->new_window.p->Invoke(v, args);
    record("new-window " + uri + " handled=" + std::to_string(args->handled));
    args->Release();
}

// The page's process (or the browser's) ends.
class ProcessFailedArgs final : public Object<wv::ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(wv::ProcessFailedKind kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(wv::ProcessFailedKind* kind) override {
        *kind = kind_;
        return S_OK;
    }

private:
    wv::ProcessFailedKind kind_;
};

// Nothing is logged here; what the host does about the event shows in the "reload" lines that
// WebView::Reload writes.
void process_failed(wv::ProcessFailedKind kind) {
    WebView* v = the_webview;
    if (v == nullptr || v->process_failed.p == nullptr) return;
    auto* args = new ProcessFailedArgs(kind);
    v->process_failed.p->Invoke(v, args);
    args->Release();
}

void window_facts(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared
    // below. A test for nonzero would also count a window that has only a border.
    const LONG style = ::GetWindowLongW(w, GWL_STYLE);
    // Starts zeroed, so "min" shows what the window procedure itself writes. Sending the message
    // asks for the limits without resizing the window.
    MINMAXINFO mm{};
    ::SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    wchar_t title[128] = {};
    ::GetWindowTextW(w, title, 128);
    record("window " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) +
           " caption=" + std::to_string((style & WS_CAPTION) == WS_CAPTION) +
           " sizing=" + std::to_string((style & WS_THICKFRAME) != 0) +
           " visible=" + std::to_string(::IsWindowVisible(w) != 0) + " min=" + std::to_string(mm.ptMinTrackSize.x) +
           "x" + std::to_string(mm.ptMinTrackSize.y) + " title=" + utf8(title));
}

void play() {
    WebView* v = the_webview;
    if (v == nullptr) return;
    const HWND w = v->window;
    const std::string page = "https://reda.localhost/index.html";
    const std::string key = extract_key(v->script);
    // play starts from a timer set in Navigate, so by now events also holds the navigation, as its
    // last setup entry unless the host went on registering afterwards.
    record("setup" + v->events);
    window_facts(w);

    const char* paths[] = {"/index.html", "/styles.css", "/app.js", "/", "/no/such/file.css"};
    int n = 0;
    // n runs from 1 to 5 here and the unreadable request below takes 6, so an answer for "/app.js"
    // is found in 3.body and the one without a URI in 6.body.
    for (const char* p : paths) request(++n, "https://reda.localhost" + std::string(p), true);
    request(++n, "https://reda.localhost/app.js", false);

    // The key is captured by value, and the timer jobs below copy this lambda in turn, because
    // they run after play has returned.
    auto call = [key](const std::string& fields) { return keyed(key, fields); };
    send(1, page, call("\"call\":\"invoke\",\"command\":\"test_proxy_node\",\"args\":{\"name\":\"abc\"}"));
    send(2, page, call("\"call\":\"invoke\",\"command\":\"no_such_command\""));
    // This call carries no key at all, and call 5 carries the page's key from another origin. They
    // ask for the same command, so a difference between their answers comes from the key or the
    // source.
    send(3, page, "{\"call\":\"invoke\",\"command\":\"core_status\"}");
    send(4, page, "{\"key\":\"00000000000000000000000000000000\",\"call\":\"invoke\",\"command\":\"core_status\"}");
    send(5, "https://elsewhere.example/", call("\"call\":\"invoke\",\"command\":\"core_status\""));

    navigate("https://reda.localhost/index.html");
    navigate("https://elsewhere.example/page?x=1");
    navigate("ftp://elsewhere.example/file");
    new_window("https://another.example/");
    new_window("file:///C:/windows/win.ini");

    // A crashed page is shown again, three times at most; an unresponsive
    // one is left to recover.
    process_failed(wv::process_failed_render_unresponsive);
    // Four exits are one more than the limit, so the log can show whether the last one still leads
    // to a "reload" line.
    for (int i = 0; i < 4; ++i) process_failed(wv::process_failed_render_exited);

    // Each stage is set up inside the one before, which fixes the order: minimize, restore,
    // maximize, toggle back, close. The 500 ms pauses give the window time to reach each state
    // before it is logged.
    later(1500, [w, call] {
        send(6, "https://reda.localhost/index.html", call("\"call\":\"minimize\""));
        later(500, [w, call] {
            record("minimized " + std::to_string(::IsIconic(w) != 0));
            ::ShowWindow(w, SW_RESTORE);
            send(7, "https://reda.localhost/index.html", call("\"call\":\"toggleMaximize\""));
            later(500, [w, call] {
                record("maximized " + std::to_string(::IsZoomed(w) != 0));
                send(8, "https://reda.localhost/index.html", call("\"call\":\"toggleMaximize\""));
                later(500, [w, call] {
                    RECT r{};
                    ::GetWindowRect(w, &r);
                    // "restored 1" means that the window is no longer maximized. The size is
                    // logged beside it so it can be compared with the one window_facts wrote at
                    // the start.
                    record("restored " + std::to_string(::IsZoomed(w) == 0) + " " + std::to_string(r.right - r.left) +
                           "x" + std::to_string(r.bottom - r.top));
                    send(9, "https://reda.localhost/index.html", call("\"call\":\"close\""));
                });
            });
        });
    });
}

// A login held open by a slow portal (REDA_WV2_PORTAL), another login queued
// behind it, a window operation meanwhile, then close.
void play_slow() {
    WebView* v = the_webview;
    if (v == nullptr) return;
    const HWND w = v->window;
    const std::string page = "https://reda.localhost/index.html";
    const std::string key = extract_key(v->script);
    auto call = [key](const std::string& fields) { return keyed(key, fields); };
    // The address goes into the JSON as it stands, so it must contain no quotes or backslashes.
    const std::string portal = utf8(env(L"REDA_WV2_PORTAL"));
    send(1, page,
         call("\"call\":\"invoke\",\"command\":\"customer_portal_login\",\"args\":{\"baseUrl\":\"" + portal +
              "\",\"account\":\"a\",\"password\":\"b\"}"));
    // Another account call waits behind the login on the host's account lane.
    send(2, page,
         call("\"call\":\"invoke\",\"command\":\"customer_portal_login\",\"args\":{\"baseUrl\":\"" + portal +
              "\",\"account\":\"queued\",\"password\":\"behind the login\"}"));
    // After a second the portal is expected to be still holding the first login. The window is
    // checked as soon as Invoke returns, so the logged time tells how long the busy host took over
    // the operation on its window thread.
    later(1000, [w, page, call] {
        const DWORD start = ::GetTickCount();
        send(3, page, call("\"call\":\"minimize\""));
        record("minimized while busy " + std::to_string(::IsIconic(w) != 0) + " in " +
               std::to_string(::GetTickCount() - start) + " ms");
        ::ShowWindow(w, SW_RESTORE);
        // Close follows without waiting for either login to answer, so the host may have to end
        // with both still open.
        later(300, [page, call] {
            record("closing");
            send(4, page, call("\"call\":\"close\""));
        });
    });
}

// The lines of a text file (none when it cannot be read).
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[1024];
    // fgets takes at most 1023 bytes at a time, so a longer line becomes several entries. Blank
    // lines stay as empty entries and count too, which matters to callers that compare the number
    // of lines.
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        out.push_back(l);
    }
    std::fclose(f);
    return out;
}

// A core started and confirmed; once its controller has had no request for
// two seconds, the window hears that the machine resumed; then what the
// controller was asked in the five seconds after (the host's own look comes
// only every 30 s), and close.
void play_resume() {
    WebView* v = the_webview;
    if (v == nullptr) return;
    const HWND w = v->window;
    const std::string page = "https://reda.localhost/index.html";
    const std::string key = extract_key(v->script);
    const std::string log = utf8(env(L"REDA_WV2_REQUESTS"));
    auto call = [key](const std::string& fields) { return keyed(key, fields); };
    // Each \\n here is a backslash and an n. json_text doubles the backslash for the envelope,
    // parsing the envelope restores it, and parsing the inner message turns it into a real line
    // break in the configuration.
    const std::string config =
        "mixed-port: 0\\nmode: rule\\nproxies:\\n  - name: a\\n    type: direct\\nproxy-groups:\\n"
        "  - name: 节点选择\\n    type: select\\n    proxies:\\n      - a\\nrules:\\n  - MATCH,节点选择\\n";
    send(1, page, call("\"call\":\"invoke\",\"command\":\"start_core\",\"args\":{\"config\":\"" + config + "\"}"));

    struct Step {
        // Counts the log's lines twice, two seconds apart, and starts again if the count changed.
        // With tries at 10 that is at most 11 rounds, about 22 s. After the last one it posts the
        // resume even if requests still came, and the "quiet" line shows how many.
        static void post_when_quiet(HWND w, std::string log, std::function<void(int)> close, int tries) {
            const std::size_t before = lines_of(log).size();
            later(2000, [=] {
                const std::size_t now = lines_of(log).size();
                if (now != before && tries > 0) return post_when_quiet(w, log, close, tries - 1);
                record("quiet " + std::to_string(now - before) + " requests in 2 s; posting resume");
                ::PostMessageW(w, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
                const DWORD posted = ::GetTickCount();
                // now was counted before the message was posted, so the lines from that index on
                // are taken as requests made after the resume.
                watch(log, now, posted, close);
            });
        }
        static void watch(std::string log, std::size_t seen, DWORD posted, std::function<void(int)> close) {
            later(200, [=] {
                const auto lines = lines_of(log);
                // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0
                // to 0x10 gives 32 ms.
                const DWORD waited = ::GetTickCount() - posted;
                if (lines.size() > seen) {
                    std::string asked;
                    for (std::size_t i = seen; i < lines.size(); ++i) asked += " [" + lines[i] + "]";
                    record("after resume in " + std::to_string(waited) + " ms:" + asked);
                    return close(0);
                }
                if (waited > 5000) return record("after resume: no request in 5 s"), close(0);
                watch(log, seen, posted, close);
            });
        }
    };
    // The id 1000 stays clear of the polls, which use 100 to 199. The int is not used; it lets the
    // lambda fit the std::function type that the steps pass along.
    auto close = [page, call](int) { send(1000, page, call("\"call\":\"close\"")); };
    // core_health until the host has confirmed its core (30 s at most).
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [=](int n) {
        // The state comes as JSON text inside a string of the answer, so its quotes are still
        // escaped in the raw text. What is searched for is therefore state\":\"running,
        // backslashes included, in all the answers so far.
        if (answers_seen().find("state\\\":\\\"running") != std::string::npos) {
            record("confirmed");
            return Step::post_when_quiet(w, log, close, 10);
        }
        // Polls are 300 ms apart, so n reaches 100 after 100 × 300 ms = 30 s. The window is closed
        // in this case too, so that the session ends.
        if (n >= 100) return record("not confirmed in 30 s"), close(0);
        send(100 + n, page, call("\"call\":\"invoke\",\"command\":\"core_health\""));
        // The shared pointer is captured by value so that the function object still exists when
        // the timer fires, after play_resume has returned.
        later(300, [poll, n] { (*poll)(n + 1); });
    };
    later(300, [poll] { (*poll)(0); });
}

HRESULT STDMETHODCALLTYPE WebView::Navigate(LPCWSTR uri) {
    // The scenario starts 300 ms after this call, from the message loop, which gives the host time
    // to finish what it does once Navigate returns. A "fail:" scenario matches none of the three
    // names, so no session is played even if the webview comes up.
    if (HRESULT hr = step("navigate"); FAILED(hr)) return hr;
    events += " navigate(" + utf8(uri) + ")";
    const std::string scenario = utf8(env(L"REDA_WV2_SCENARIO"));
    if (scenario == "run") later(300, play);
    if (scenario == "slow") later(300, play_slow);
    if (scenario == "resume") later(300, play_resume);
    return S_OK;
}

// Both ways in: the loader's export (WebView2Loader.dll) and the installed
// runtime's own (EmbeddedBrowserWebView.dll); `via` says which was taken.
HRESULT create_environment(const std::string& via, PCWSTR user_data_folder, IUnknown* options,
                           wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // INVALID_FILE_ATTRIBUTES has all its bits set, so the directory bit alone would report a
    // missing folder as present; the log line below tests for both. The check is made at the call,
    // before a failing step can return.
    const DWORD attributes =
        user_data_folder != nullptr ? ::GetFileAttributesW(user_data_folder) : INVALID_FILE_ATTRIBUTES;
    record("environment " + via + " options=" + std::string(options == nullptr ? "none" : "given") +
           " data=" + utf8(user_data_folder != nullptr ? user_data_folder : L"") + " exists=" +
           std::to_string(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0));
    if (HRESULT hr = step("create"); FAILED(hr)) return hr;
    done->AddRef();
    // "create" has failed the call itself by now, while "environment" fails this later completion.
    // The new environment's first reference is released after Invoke, so the handler must take its
    // own to keep it.
    later(10, [done] {
        const HRESULT r = step("environment");
        Environment* e = SUCCEEDED(r) ? new Environment() : nullptr;
        done->Invoke(r, e);
        if (e) e->Release();
        done->Release();
    });
    return S_OK;
}

}  // namespace

// The browser folder is logged only as "default" for null or "given" otherwise. The options pass
// on as a plain IUnknown, since only their presence is recorded, and so both exports can share one
// function.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             wv::ICoreWebView2EnvironmentOptions* options,
                                             wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return create_environment(std::string("loader browser=") + (browser_folder == nullptr ? "default" : "given"),
                              user_data_folder, options, done);
}

// The check flag and the runtime type only go into the log, as in "runtime check=1 type=0";
// neither changes what is created.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* options,
                                                wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return create_environment(
        "runtime check=" + std::to_string(check_running_instance ? 1 : 0) + " type=" + std::to_string(runtime_type),
        user_data_folder, options, done);
}
