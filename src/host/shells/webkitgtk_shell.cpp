// The GTK shell's build, step by step, its event loop, the signals that close
// it, and the two exit moments.
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "host/shells/webkitgtk_shell.h"
#include "host/shells/webkitgtk_ui_post.h"

namespace reda::host {

GtkShell::GtkShell(const AppConfig& config, const ShellHandlers& handlers)
    : config_(config),
      core_(config, page_scheme, handlers,
            ShellHooks{
                .post_to_ui = &post_to_glib_loop,
                .window_op = [this](WindowOp op) { window_op(op); },
                .reload =
                    [this] {
                        if (view_ != nullptr) webkit_web_view_reload(view_);
                    },
            }) {}

GtkShell::~GtkShell() {
    for (guint id : sources_) g_source_remove(id);
    if (window_ != nullptr) {
        // Only after a failed build: no exit event for a window never run.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

Status GtkShell::build() {
    if (Status opened = open_display(); !opened) return opened;
    auto data_dir = core_.prepare_data_folder();
    if (!data_dir) return Error{data_dir.error()};
    if (Status made = create_context(*data_dir); !made) return made;
    if (Status placed = install_bridge(); !placed) return placed;
    create_window();
    if (Status made = create_view(); !made) return made;
    webkit_web_view_load_uri(view_, core_.start_address().c_str());
    show_window();
    watch_signals();
    core_.on_started();
    return ok_status();
}

Status GtkShell::open_display() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
        return Error{"no display: neither DISPLAY nor WAYLAND_DISPLAY is set"};
    if (!gtk_init_check(nullptr, nullptr)) {
        std::string name = display != nullptr && *display != '\0' ? display : wayland;
        return Error{"cannot open display " + name};
    }
    return ok_status();
}

// SIGINT, SIGTERM and SIGHUP (the terminal the app was started from going
// away) close the window, as the close button does.
void GtkShell::watch_signals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sources_.push_back(g_unix_signal_add(signal, &GtkShell::on_signal, this));
}

gboolean GtkShell::on_signal(gpointer self) {
    static_cast<GtkShell*>(self)->request_close();
    return G_SOURCE_CONTINUE;
}

int GtkShell::run() {
    gtk_main();
    for (guint id : sources_) g_source_remove(id);
    sources_.clear();
    core_.on_final_exit();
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
    s->core_.on_exit_request();
    gtk_main_quit();
}

Result<int> run_shell(const AppConfig& config, const ShellHandlers& handlers) {
    GtkShell shell(config, handlers);
    if (Status built = shell.build(); !built) return Error{built.error()};
    return shell.run();
}

}  // namespace reda::host
