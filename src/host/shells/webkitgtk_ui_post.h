// Hands a task to the GLib main loop the GTK shell runs (the UI thread).
#pragma once

#include <functional>

namespace reda::host {

// Safe from any thread; tasks run in the order posted. A task posted once the
// loop has ended never runs.
void post_to_glib_loop(std::function<void()> task);

}  // namespace reda::host
