// The benchmarks' baseline: a bare WebKitGTK window, built with the app's
// flags, that loads a static copy of the same page from files. It carries
// two plain message handlers instead of the host bridge: "report" writes the
// page's figures to $BENCH_REPORT, "echo" answers every message with itself.
// SIGTERM ends it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The page's promise resolves with the very value it posted; TRUE tells WebKit the message is
// handled.
gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

// Opening with "w" makes a later report replace the earlier one. The value is converted as
// JavaScript's String() would, so the page has to post text: a plain object would arrive as
// "[object Object]".
void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    const char* path = std::getenv("BENCH_REPORT");
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (path != nullptr && text != nullptr) {
        if (std::FILE* f = std::fopen(path, "w")) {
            std::fputs(text, f);
            std::fclose(f);
        }
    }
    // The string is ours to free, and g_free accepts null, so this covers both paths.
    g_free(text);
}

// GLib calls this from the main loop, not in signal context, so calling GTK here is allowed.
gboolean on_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    // The argument count is tested first, so a wrong call never opens the display.
    if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "usage: bench-bare-window /path/to/index.html (with a display)\n");
        return 2;
    }
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset this gives /tmp/bench-bare-window, with the cache in its cache
    // subdirectory.
    const std::string data = std::string(data_home != nullptr ? data_home : "/tmp") + "/bench-bare-window";
    const std::string cache = data + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The part after "::" in each signal name must match the registered handler name. Both are
    // connected before the page loads, so no message comes too early.
    webkit_user_content_manager_register_script_message_handler(content, "report");
    g_signal_connect(content, "script-message-received::report", G_CALLBACK(on_report), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, "Bare WebKitGTK window");
    gtk_window_set_default_size(window, 680, 570);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_decorated(window, FALSE);
    // Context and content manager can only be set at construction, hence g_object_new with
    // properties.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    gtk_widget_show_all(GTK_WIDGET(window));
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    gtk_main();

    // The view holds its own references; these release main's.
    g_object_unref(content);
    g_object_unref(context);
    g_object_unref(manager);
    return 0;
}
