// The window shell on Linux: GTK 3 and WebKitGTK 4.1 (>= 2.40, for replies to
// script messages). Needs: gtk+-3.0, webkit2gtk-4.1, glib-2.0 (gio-unix).
//
// The page is served under reda://reda.localhost/ by a custom URI scheme.
// `hostBridge` comes from a document-start user script in the top frame; its
// calls travel through one script message handler with reply, carrying the
// per-run key that only that script knows. One class, its parts in one file
// each:
//   webkitgtk_shell.cpp    the build in its steps, the event loop, signals and
//                          the exit moments
//   webkitgtk_window.cpp   the window, its icon and the window operations
//   webkitgtk_view.cpp     the webview, the bridge and the view's events
//   webkitgtk_page.cpp     the page's requests, answered from the embedded page
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "common/handle.h"
#include "host/app/shell_core.h"
#include "host/shells/shell.h"
#include "platform/paths.h"

namespace reda::host {

template <class T>
using GOwned = Owned<T, g_object_unref>;

class GtkShell {
public:
    static constexpr const char* page_scheme = "reda";

    GtkShell(const AppConfig& config, const ShellHandlers& handlers);
    ~GtkShell();

    Status build();
    int run();

private:
    // ---- the build and the loop (webkitgtk_shell.cpp)
    Status open_display();
    void watch_signals();
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_signal(gpointer self);

    // ---- window (webkitgtk_window.cpp)
    void create_window();
    void set_icon();
    void show_window();
    void window_op(WindowOp op);
    void toggle_maximize();
    void request_close();
    bool primary_button_down(GdkEvent* press);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);

    // ---- webview (webkitgtk_view.cpp)
    Status create_context(const platform::Path& data_dir);
    Status install_bridge();
    Status create_view();
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);

    // ---- page serving (webkitgtk_page.cpp)
    static void on_page_request(WebKitURISchemeRequest* request, gpointer self);

    const AppConfig& config_;

    GOwned<WebKitWebsiteDataManager> data_manager_;
    GOwned<WebKitWebContext> context_;
    GOwned<WebKitUserContentManager> content_;
    GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;  // owned by the window
    Owned<GdkEvent, gdk_event_free> last_press_;
    std::vector<guint> sources_;
    bool maximized_ = false;
    // Last: its command thread ends before the members above go.
    ShellCore core_;
};

}  // namespace reda::host
