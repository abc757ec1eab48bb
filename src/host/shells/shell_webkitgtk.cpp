// The window shell on Linux: GTK 3 and WebKitGTK 4.1 (>= 2.40, for replies to
// script messages). Needs: gtk+-3.0, webkit2gtk-4.1, glib-2.0 (gio-unix).
//
// The page is served under reda://reda.localhost/ by a custom URI scheme.
// `hostBridge` comes from a document-start user script in the top frame; its
// calls travel through one script message handler with reply, carrying the
// per-run key that only that script knows.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/handle.h"
#include "host/app/assets.h"
#include "host/app/page_messages.h"
#include "host/shells/glib_ui_post.h"
#include "host/app/page_serving.h"
#include "host/shells/shell.h"
#include "host/app/shell_core.h"
#include "platform/platform.h"

namespace reda::host {

namespace {

constexpr const char* page_scheme = "reda";
constexpr const char* message_channel = "redaHost";

// ---- owners ----------------------------------------------------------------

template <class T>
using GOwned = Owned<T, g_object_unref>;
using HeldReply = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// ---- the window ------------------------------------------------------------

class GtkShell {
public:
    GtkShell(const AppConfig& config, const ShellHandlers& handlers)
        : config_(config),
          handlers_(handlers),
          core_(page_scheme, config.page_host, handlers.command, &platform::open_external,
                ShellHooks{
                    .post_to_ui = &post_to_glib_loop,
                    .window_op = [this](WindowOp op) { window_op(op); },
                    .reload =
                        [this] {
                            if (view_ != nullptr) webkit_web_view_reload(view_);
                        },
                }) {}

    ~GtkShell() {
        for (guint id : sources_) g_source_remove(id);
        if (window_ != nullptr) {
            // Only after a failed build: no exit event for a window never run.
            g_signal_handlers_disconnect_by_data(window_, this);
            gtk_widget_destroy(GTK_WIDGET(window_));
        }
    }

    Status build();
    int run();

private:
    static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    bool primary_button_down(GdkEvent* press);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_signal(gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);

    void serve(WebKitURISchemeRequest* request);
    void window_op(WindowOp op);
    void toggle_maximize();
    void request_close();
    void set_icon();

    const AppConfig& config_;
    const ShellHandlers& handlers_;

    GOwned<WebKitWebsiteDataManager> data_manager_;
    GOwned<WebKitWebContext> context_;
    GOwned<WebKitUserContentManager> content_;
    GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;  // owned by the window
    Owned<GdkEvent, gdk_event_free> last_press_;
    std::vector<guint> sources_;
    bool maximized_ = false;
    bool exit_requested_ = false;
    // Last: its command thread ends before the members above go.
    ShellCore core_;
};

Status GtkShell::build() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
        return Error{"no display: neither DISPLAY nor WAYLAND_DISPLAY is set"};
    if (!gtk_init_check(nullptr, nullptr)) {
        std::string name = display != nullptr && *display != '\0' ? display : wayland;
        return Error{"cannot open display " + name};
    }

    // The data folder holds the page's local storage; it must exist before
    // the webview is created.
    auto data_dir = platform::webview_data_dir(config_.identity.identifier);
    if (!data_dir) return Error{"cannot prepare the webview data folder: " + data_dir.error()};
    const std::string data_path = platform::path_to_utf8(*data_dir);
    const std::string cache_path = platform::path_to_utf8(*data_dir / "cache");
    data_manager_.reset(webkit_website_data_manager_new("base-data-directory", data_path.c_str(),
                                                        "base-cache-directory", cache_path.c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
    if (!data_manager_ || !context_) return Error{"cannot create the webview environment"};
    webkit_web_context_register_uri_scheme(context_.get(), page_scheme, &GtkShell::on_page_request, this, nullptr);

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

    const WindowSettings& w = config_.window;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(w.title).c_str());
    gtk_window_set_role(window_, std::string(w.label).c_str());
    gtk_window_set_default_size(window_, w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, w.resizable);
    gtk_window_set_decorated(window_, w.decorated);
    gtk_window_set_keep_above(window_, w.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, w.skip_taskbar);
    gtk_window_set_deletable(window_, w.closable);
    if (w.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    set_icon();

    // The page is one small static document: no GPU compositing (a GL
    // context and its buffers cost more memory than the page itself), a
    // document viewer's small caches, and none of the engines it never uses.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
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
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);

    webkit_web_view_load_uri(view_, (core_.origin() + std::string(w.page)).c_str());
    if (w.visible) {
        gtk_widget_show_all(GTK_WIDGET(window_));
        if (w.focused) gtk_window_present(window_);
    }
    if (w.maximized) toggle_maximize();
    gtk_widget_grab_focus(GTK_WIDGET(view_));

    sources_.push_back(g_unix_signal_add(SIGINT, &GtkShell::on_signal, this));
    sources_.push_back(g_unix_signal_add(SIGTERM, &GtkShell::on_signal, this));
    // The terminal the app was started from going away.
    sources_.push_back(g_unix_signal_add(SIGHUP, &GtkShell::on_signal, this));
    return ok_status();
}

void GtkShell::set_icon() {
    const std::string_view png = window_icon_png();
    GOwned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return;
    bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    if (gdk_pixbuf_loader_close(loader.get(), nullptr) && written) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(window_, icon);
    }
}

int GtkShell::run() {
    gtk_main();
    for (guint id : sources_) g_source_remove(id);
    sources_.clear();
    handlers_.exit(ExitEvent::final_exit);
    return 0;
}

// The last window is gone: the exit request. The loop ends after it.
void GtkShell::on_destroy(GtkWidget* widget, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    // Gone from the screen before the exit sequence, which may take seconds
    // while a core takes down its routes.
    gtk_widget_hide(widget);
    gdk_display_flush(gtk_widget_get_display(widget));
    s->window_ = nullptr;
    s->view_ = nullptr;
    s->last_press_.reset();
    if (!s->exit_requested_) {
        s->exit_requested_ = true;
        s->core_.on_exit_request();
        s->handlers_.exit(ExitEvent::exit_request);
    }
    gtk_main_quit();
}

// SIGINT, SIGTERM and SIGHUP close the window, as the close button does.
gboolean GtkShell::on_signal(gpointer self) {
    static_cast<GtkShell*>(self)->request_close();
    return G_SOURCE_CONTINUE;
}

void GtkShell::request_close() {
    if (window_ != nullptr) gtk_window_close(window_);
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) static_cast<GtkShell*>(self)->core_.on_page_crashed();
}

// ---- page origin -----------------------------------------------------------

void GtkShell::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve(request);
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedFile> file;
    if (uri != nullptr && core_.on_page_origin(uri)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        file = serve_page_path(path != nullptr ? path : "");
    }
    if (!file) {
        Owned<GError, g_error_free> error(
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri != nullptr ? uri : ""));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The bytes live in the executable for the whole run: no copy, no free.
    GOwned<GInputStream> stream(
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
    GOwned<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(file->content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- bridge ----------------------------------------------------------------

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

void GtkShell::window_op(WindowOp op) {
    if (window_ == nullptr) return;
    switch (op) {
        case WindowOp::minimize: gtk_window_iconify(window_); break;
        case WindowOp::toggle_maximize: toggle_maximize(); break;
        case WindowOp::close:
            // From an idle callback: the view that sent the call is destroyed
            // with the window, which must not happen inside its own signal.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer self) -> gboolean {
                    static_cast<GtkShell*>(self)->request_close();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            break;
        case WindowOp::drag:
            // The first press of a double press has started a move, which
            // took the pointer: the page may never learn that the second
            // press was a double one, but GDK does.
            if (last_press_ && last_press_->type == GDK_2BUTTON_PRESS) {
                last_press_.reset();
                toggle_maximize();
            } else if (last_press_ && primary_button_down(last_press_.get())) {
                const GdkEventButton& b = last_press_->button;
                gtk_window_begin_move_drag(window_, static_cast<gint>(b.button), static_cast<gint>(b.x_root),
                                           static_cast<gint>(b.y_root), b.time);
            }
            break;
    }
}

// Whether the button of the press is still held. On a busy machine the page's
// drag request can arrive after the release; a move started then would stick
// to the pointer until the next click (and swallow the second press of a
// double press).
bool GtkShell::primary_button_down(GdkEvent* press) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDevice* device = gdk_event_get_device(press);
    if (native == nullptr || device == nullptr) return true;
    GdkModifierType state{};
    gdk_window_get_device_position(native, device, nullptr, nullptr, &state);
    return (state & GDK_BUTTON1_MASK) != 0;
}

// A window that the user cannot resize cannot be maximized either: allow
// resizing (with the minimum size) while maximized, and take it back once the
// window is restored (see on_window_state).
void GtkShell::toggle_maximize() {
    if (maximized_) {
        gtk_window_unmaximize(window_);
        return;
    }
    gtk_window_set_resizable(window_, TRUE);
    GdkGeometry hints{};
    hints.min_width = config_.window.min_width;
    hints.min_height = config_.window.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // GTK would only pass the new hints on at its next layout; the window
    // manager must have them before the request, or it keeps the fixed size.
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_)))
        gdk_window_set_geometry_hints(native, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_maximize(window_);
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
        s->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        if (!s->maximized_ && s->window_ != nullptr) gtk_window_set_resizable(s->window_, s->config_.window.resizable);
    }
    return FALSE;
}

// The last primary press in the page, for a drag the page asks for next.
gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* s = static_cast<GtkShell*>(self);
    if (event->button == GDK_BUTTON_PRIMARY) s->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return FALSE;  // the page still gets the press
}

}  // namespace

Result<int> run_shell(const AppConfig& config, const ShellHandlers& handlers) {
    GtkShell shell(config, handlers);
    if (Status built = shell.build(); !built) return Error{built.error()};
    return shell.run();
}

}  // namespace reda::host
