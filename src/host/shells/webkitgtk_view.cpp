// The GTK shell's webview: its environment (data folder, page scheme), the
// bridge placed into the page, the view itself, and the view's events (page
// messages, navigations, a crashed page).
#include <memory>
#include <string>
#include <utility>

#include "host/app/page_messages.h"
#include "host/shells/webkitgtk_shell.h"
#include "platform/paths.h"

namespace reda::host {

namespace {

constexpr const char* message_channel = "redaHost";

using HeldReply = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

}  // namespace

Status GtkShell::create_context(const platform::Path& data_dir) {
    const std::string data_path = platform::path_to_utf8(data_dir);
    const std::string cache_path = platform::path_to_utf8(data_dir / "cache");
    data_manager_.reset(webkit_website_data_manager_new("base-data-directory", data_path.c_str(),
                                                        "base-cache-directory", cache_path.c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
    if (!data_manager_ || !context_) return Error{"cannot create the webview environment"};
    webkit_web_context_register_uri_scheme(context_.get(), page_scheme, &GtkShell::on_page_request, this, nullptr);
    // The page is one small static document: a document viewer's small caches.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return ok_status();
}

Status GtkShell::install_bridge() {
    content_.reset(webkit_user_content_manager_new());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), message_channel,
                                                                                nullptr))
        return Error{"cannot register the host bridge's message handler"};
    g_signal_connect(content_.get(), (std::string("script-message-with-reply-received::") + message_channel).c_str(),
                     G_CALLBACK(&GtkShell::on_message), this);
    const std::string script = bridge_script(
        core_.key(), std::string("((handler) => handler.postMessage.bind(handler))(window.webkit.messageHandlers.") +
                         message_channel + ")");
    Owned<WebKitUserScript, webkit_user_script_unref> user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), user_script.get());
    return ok_status();
}

Status GtkShell::create_view() {
    // No GPU compositing (a GL context and its buffers cost more memory than
    // the page itself), and none of the engines the page never uses.
    GOwned<WebKitSettings> settings(WEBKIT_SETTINGS(
        g_object_new(WEBKIT_TYPE_SETTINGS, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                     "enable-webgl", FALSE, "enable-media", FALSE, "enable-mediasource", FALSE, "enable-media-stream",
                     FALSE, "enable-webaudio", FALSE, "enable-page-cache", FALSE, "enable-dns-prefetching", FALSE,
                     "enable-developer-extras", FALSE, nullptr)));
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         content_.get(), "settings", settings.get(), nullptr));
    if (view_ == nullptr) return Error{"cannot create the webview"};
    // Not a fixed size request: the window's size comes from its default size.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    return ok_status();
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    std::string text;
    if (jsc_value_is_string(value)) {
        Owned<char, g_free> chars(jsc_value_to_string(value));
        if (chars) text = chars.get();
    }
    const char* uri = s->view_ != nullptr ? webkit_web_view_get_uri(s->view_) : nullptr;

    // Answers in the value's context, now or later from the UI thread. A
    // call never answered keeps its reply held (by the shell core): released,
    // it would settle the caller's promise with "undefined".
    auto held = std::make_shared<HeldReply>(webkit_script_message_reply_ref(reply));
    std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                        [](JSCContext* c) { g_object_unref(c); });
    auto answer = [held, context](const std::string& answer_text) {
        GOwned<JSCValue> js(jsc_value_new_string(context.get(), answer_text.c_str()));
        webkit_script_message_reply_return_value(held->get(), js.get());
    };

    s->core_.on_message(text, uri != nullptr ? uri : "", std::move(answer));
    return TRUE;
}

// The top frame stays on the page origin; nothing opens a window of its own.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* s = static_cast<GtkShell*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const ShellCore::Navigation choice = s->core_.on_navigation(uri != nullptr ? uri : "");
    if (choice == ShellCore::Navigation::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) static_cast<GtkShell*>(self)->core_.on_page_crashed();
}

}  // namespace reda::host
