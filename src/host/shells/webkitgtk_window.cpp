// The GTK shell's window: made from the window settings, its icon, how it is
// shown, and the window operations the page asks for.
#include <string>

#include "host/app/assets.h"
#include "host/shells/webkitgtk_shell.h"

namespace reda::host {

void GtkShell::create_window() {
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
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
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

void GtkShell::show_window() {
    const WindowSettings& w = config_.window;
    if (w.visible) {
        gtk_widget_show_all(GTK_WIDGET(window_));
        if (w.focused) gtk_window_present(window_);
    }
    if (w.maximized) toggle_maximize();
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkShell::request_close() {
    if (window_ != nullptr) gtk_window_close(window_);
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

}  // namespace reda::host
