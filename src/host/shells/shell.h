// The window shell: builds the one window with its webview from the fixed
// configuration, serves the embedded page under the page origin, places
// `hostBridge` into the page and delivers its calls, keeps the top frame on
// the page origin, and tells of the two exit moments. One implementation per
// webview (webkitgtk_shell.h, webview2_shell.h, each with its parts in
// <backend>_<component>.cpp files), both driving the same ShellCore, which
// holds everything the two have in common; a shell only maps it onto its
// toolkit (ShellHooks in shell_core.h). The rest of the host does not know
// which runs.
#pragma once

#include "common/result.h"
#include "host/app/app_config.h"
#include "host/app/shell_handlers.h"

namespace reda::host {

// Builds the application and runs its event loop on the calling thread until
// the window has been closed. Returns the process's exit status, or the
// shell's description of why the application could not be built (no window
// was shown then, and no exit event was reported).
Result<int> run_shell(const AppConfig& config, const ShellHandlers& handlers);

}  // namespace reda::host
