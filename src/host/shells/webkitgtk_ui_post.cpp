/*
 * Runs the task from a one-shot GLib source that owns a heap copy; the destroy notify frees it,
 * separately from the run itself.
 */
#include "host/shells/webkitgtk_ui_post.h"

#include <glib.h>

namespace reda::host {

void post_to_glib_loop(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace reda::host
