// The few WebView2 COM interfaces the Windows shell calls, declared here in
// the runtime's vtable order. Interfaces are only listed as far as their last
// method we call; earlier methods we do not call keep their slot under a
// placeholder name. Reached at run time through WebView2Loader.dll.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

namespace reda::webview2 {

// Filled by an add_ method to identify the registration. The matching remove_ methods are
// placeholders below, so a subscription made through these declarations lasts as long as the
// webview.
struct EventRegistrationToken {
    __int64 value;
};

// With every resource kind let through, the URI pattern given to AddWebResourceRequestedFilter
// alone decides which requests raise the event.
enum WebResourceContext { resource_context_all = 0 };

// Declared ahead because the handlers take pointers to these interfaces, while the interfaces' own
// methods take the handlers.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
// Opaque: a response is only carried from CreateWebResourceResponse to put_Response, so the three
// IUnknown slots are enough to hold and release it.
struct ICoreWebView2WebResourceResponse : IUnknown {};
struct ICoreWebView2EnvironmentOptions : IUnknown {};

// Takes up one vtable entry. The real parameters are left out, so a slot must never be called:
// give it its true name and signature first. The argument keeps the names distinct within an
// interface, and its number is the zero-based position after IUnknown's three methods.
#define REDA_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused_##n() = 0

// Implemented by the host and called by the runtime. The environment is lent for the call and is
// usable only if result succeeded; keeping it takes an AddRef.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};
// Ends the asynchronous CreateCoreWebView2Controller. The controller needs its own reference here,
// or nothing on the host's side keeps it after Invoke returns.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
// A script is sure to run in a document only if navigation starts after this has reported success.
// The id is borrowed and would only serve to remove the script.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

// COREWEBVIEW2_PROCESS_FAILED_KIND
enum ProcessFailedKind {
    // The whole webview is lost: its controller is closed and a new one must be created. Newer
    // runtimes also report kinds beyond these three, so a switch over the kind needs a default.
    process_failed_browser_exited = 0,
    // The view itself survives this one, and Reload can bring the page back in a new process.
    process_failed_render_exited = 1,
    // The process still exists and may recover; the runtime can repeat this report while the page
    // stays stuck.
    process_failed_render_unresponsive = 2,
};
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // The URI of the document that posted the message, for checking its origin. Like the other
    // LPWSTR results here, it is allocated by the runtime and freed by the caller with
    // CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    // Fails when the page posted something other than a string, where get_WebMessageAsJson still
    // gives a result.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    // Hands out a reference that the caller must release.
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
    // If no response is put, the request goes on to the network as usual.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
    // Without this entry, a call to get_Cancel would land on get_RequestHeaders, and put_Cancel on
    // get_Cancel.
    REDA_SLOT(n3);  // get_RequestHeaders
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // Takes effect only if set before the handler returns. BOOL is a four-byte int, not a C++
    // bool.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    REDA_SLOT(nw1);  // put_NewWindow
    REDA_SLOT(nw2);  // get_NewWindow
    // TRUE with no new window supplied suppresses the popup; left FALSE, the runtime opens a
    // window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    // Returns once the creation has started; the outcome comes later through the handler, on the
    // thread that made the call, which must therefore pump messages.
    virtual HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // The headers are one string with a line per header. The response comes back with a reference
    // owned by the caller.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                                LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // The rectangle is passed by value, in the parent window's client coordinates, and does not
    // follow the parent's size by itself.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    REDA_SLOT(c4);  // get_ZoomFactor
    REDA_SLOT(c5);  // put_ZoomFactor
    REDA_SLOT(c6);  // add_ZoomFactorChanged
    REDA_SLOT(c7);  // remove_ZoomFactorChanged
    REDA_SLOT(c8);  // SetBoundsAndZoomFactor
    // The reason is an enum in the runtime's interface, declared here as an int of the same size.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
    REDA_SLOT(c10);  // add_MoveFocusRequested
    REDA_SLOT(c11);  // remove_MoveFocusRequested
    REDA_SLOT(c12);  // add_GotFocus
    REDA_SLOT(c13);  // remove_GotFocus
    REDA_SLOT(c14);  // add_LostFocus
    REDA_SLOT(c15);  // remove_LostFocus
    REDA_SLOT(c16);  // add_AcceleratorKeyPressed
    REDA_SLOT(c17);  // remove_AcceleratorKeyPressed
    REDA_SLOT(c18);  // get_ParentWindow
    REDA_SLOT(c19);  // put_ParentWindow
    // To be called when the parent window moves, so that popups and dialogs of the webview open in
    // the right place.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Position 22 after IUnknown's three methods, so vtable entry 25. Dropping any placeholder
    // above would shift this call onto a neighbour.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// The numbers in the placeholders make the order checkable: w21 is followed by add_ProcessFailed
// at 22, then w23. A method put to use must replace its placeholder in the same place.
struct ICoreWebView2 : IUnknown {
    REDA_SLOT(w0);  // get_Settings
    REDA_SLOT(w1);  // get_Source
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    REDA_SLOT(w3);  // NavigateToString
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    REDA_SLOT(w5);   // remove_NavigationStarting
    REDA_SLOT(w6);   // add_ContentLoading
    REDA_SLOT(w7);   // remove_ContentLoading
    REDA_SLOT(w8);   // add_SourceChanged
    REDA_SLOT(w9);   // remove_SourceChanged
    REDA_SLOT(w10);  // add_HistoryChanged
    REDA_SLOT(w11);  // remove_HistoryChanged
    REDA_SLOT(w12);  // add_NavigationCompleted
    REDA_SLOT(w13);  // remove_NavigationCompleted
    REDA_SLOT(w14);  // add_FrameNavigationStarting
    REDA_SLOT(w15);  // remove_FrameNavigationStarting
    REDA_SLOT(w16);  // add_FrameNavigationCompleted
    REDA_SLOT(w17);  // remove_FrameNavigationCompleted
    REDA_SLOT(w18);  // add_ScriptDialogOpening
    REDA_SLOT(w19);  // remove_ScriptDialogOpening
    REDA_SLOT(w20);  // add_PermissionRequested
    REDA_SLOT(w21);  // remove_PermissionRequested
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;
    REDA_SLOT(w23);  // remove_ProcessFailed
    // The script runs in each new document before the page's own scripts, child frames included.
    // Registration is asynchronous.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    REDA_SLOT(w25);  // RemoveScriptToExecuteOnDocumentCreated
    REDA_SLOT(w26);  // ExecuteScript
    REDA_SLOT(w27);  // CapturePreview
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // The text must be valid JSON, or the call fails; the page receives it already parsed.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    REDA_SLOT(w30);  // PostWebMessageAsString
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    REDA_SLOT(w32);  // remove_WebMessageReceived
    REDA_SLOT(w33);  // CallDevToolsProtocolMethod
    REDA_SLOT(w34);  // get_BrowserProcessId
    REDA_SLOT(w35);  // get_CanGoBack
    REDA_SLOT(w36);  // get_CanGoForward
    REDA_SLOT(w37);  // GoBack
    REDA_SLOT(w38);  // GoForward
    REDA_SLOT(w39);  // GetDevToolsProtocolEventReceiver
    REDA_SLOT(w40);  // Stop
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    REDA_SLOT(w42);  // remove_NewWindowRequested
    REDA_SLOT(w43);  // add_DocumentTitleChanged
    REDA_SLOT(w44);  // remove_DocumentTitleChanged
    REDA_SLOT(w45);  // get_DocumentTitle
    REDA_SLOT(w46);  // AddHostObjectToScript
    REDA_SLOT(w47);  // RemoveHostObjectFromScript
    REDA_SLOT(w48);  // OpenDevToolsWindow
    REDA_SLOT(w49);  // add_ContainsFullScreenElementChanged
    REDA_SLOT(w50);  // remove_ContainsFullScreenElementChanged
    REDA_SLOT(w51);  // get_ContainsFullScreenElement
    // Stays silent until AddWebResourceRequestedFilter has named matching URIs; both calls are
    // needed.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                               EventRegistrationToken* token) = 0;
    REDA_SLOT(w53);  // remove_WebResourceRequested
    // The pattern may use * and ? as wildcards. At position 54 this is the last method called, so
    // the later ones are not listed.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
};

#undef REDA_SLOT

// Interface ids of the handlers we implement.
inline constexpr GUID iid_environment_completed = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// Being inline, each id is one object across the program, so handler templates that take it by
// reference name the same type everywhere.
inline constexpr GUID iid_controller_completed = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID iid_web_message_received = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
// An id must be paired with its own interface: a handler given the wrong one would answer
// E_NOINTERFACE when the runtime asks for the right one.
inline constexpr GUID iid_web_resource_requested = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID iid_add_script_completed = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID iid_navigation_starting = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID iid_new_window_requested = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID iid_process_failed = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

// The loader's one entry point we use.
using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The installed runtime's own entry, exported by its EmbeddedBrowserWebView.dll
// (what the loader DLL calls in the end). Not a published interface: looked
// up by name, and its absence reported.
constexpr char runtime_entry_name[] = "CreateWebViewEnvironmentWithOptionsInternal";
// Converts to the plain int that RuntimeEntryFn takes as runtime_type.
enum RuntimeType { runtime_installed = 0 };
using RuntimeEntryFn = HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace reda::webview2
