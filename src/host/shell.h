// The window shell: builds the one window with its webview from the fixed
// configuration, serves the embedded page under the page origin, places
// `hostBridge` into the page and delivers its calls, and reports the two
// exit moments. One implementation per webview (shell_webkitgtk.cpp,
// shell_webview2.cpp); the rest of the host does not know which one runs.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"
#include "host/app_config.h"
#include "host/bridge.h"

namespace reda::host {

enum class ExitEvent {
    exit_request,  // the last window is gone; the application is about to exit
    final_exit,    // the event loop has ended; the process exits right after
};

struct ShellHandlers {
    // Runs one page command on the window's thread and settles it.
    std::function<Settle(std::string_view command, const Json& args)> command;
    // Called at both exit moments; it cannot veto the exit.
    std::function<void(ExitEvent)> exit;
};

// Builds the application and runs its event loop on the calling thread until
// the window has been closed. Returns the process's exit status, or the
// shell's description of why the application could not be built (no window
// was shown then, and no exit event was reported).
Result<int> run_shell(const AppConfig& config, const ShellHandlers& handlers);

}  // namespace reda::host
