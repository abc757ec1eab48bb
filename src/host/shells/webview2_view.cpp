// The webview of the WebView2 shell: its creation, step by step through the
// runtime's callbacks, and its event handlers (page messages, navigations,
// new windows).
#include <windows.h>

#include <cstdio>
#include <string>

#include "host/app/page_messages.h"
#include "host/commands/json_writer.h"
#include "host/shells/webview2_shell.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace reda::host {
namespace {

using platform::win32::widen;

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

}  // namespace

Status Win32Shell::start_webview(const EnvironmentStart& start, const platform::Path& data_dir) {
    Com<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done;
    make_handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, wv::iid_environment_completed, HRESULT,
                 wv::ICoreWebView2Environment*>(
        done, [this](HRESULT r, wv::ICoreWebView2Environment* e) { return on_environment(r, e); });
    const HRESULT started = start(data_dir.c_str(), done.get());
    if (FAILED(started)) return Error{"the WebView2 environment could not be created: " + hresult_text(started)};
    return ok_status();
}

void Win32Shell::release_webview() {
    webview_.reset();
    if (!core_.started() && controller_) controller_->Close();
    controller_.reset();
    env_.reset();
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
    hr = listen<wv::ICoreWebView2ProcessFailedEventHandler, wv::iid_process_failed>(
        &wv::ICoreWebView2::add_ProcessFailed, &Win32Shell::on_process_failed);
    if (FAILED(hr)) return fail("page crashes could not be watched", hr);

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
    const std::wstring start = widen(core_.start_address());
    const HRESULT hr = webview_->Navigate(start.c_str());
    if (FAILED(hr)) return fail("the page could not be opened", hr);
    core_.on_started();
    show_window();
    return S_OK;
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
    core_.on_message(envelope["message"].get_ref<const std::string&>(), utf8(source),
                     [this, id](const std::string& text) { answer(id, text); });
    return S_OK;
}

void Win32Shell::answer(const Json& id, const std::string& text) {
    if (!webview_) return;
    Json reply = Json::object();
    reply["id"] = id;
    reply["answer"] = text;
    const std::wstring json = widen(compact_json(reply));
    const HRESULT hr = webview_->PostWebMessageAsJson(json.c_str());
    if (FAILED(hr)) std::fprintf(stderr, "an answer could not be sent to the page: %s\n", hresult_text(hr).c_str());
}

// The page's own process died: the page is shown again. (When the browser
// process itself is gone, so is the webview; nothing here brings it back.)
HRESULT Win32Shell::on_process_failed(wv::ICoreWebView2ProcessFailedEventArgs* args) {
    wv::ProcessFailedKind kind = wv::process_failed_browser_exited;
    if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) && kind == wv::process_failed_render_exited)
        core_.on_page_crashed();
    return S_OK;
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

}  // namespace reda::host
