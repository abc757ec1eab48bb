// The window shell: builds the one window with its webview from the fixed
// configuration, serves the embedded page under the page origin, places
// `hostBridge` into the page and delivers its calls, keeps the top frame on
// the page origin, and reports the two exit moments. One implementation per
// webview (shell_webkitgtk.cpp; webview2_shell.h and its parts), both driving
// the same ShellCore and supplying the hooks of its contract (ShellHooks in
// shell_core.h); the rest of the host does not know which runs.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"
#include "host/app/app_config.h"
#include "host/commands/command_table.h"

namespace reda::host {

enum class ExitEvent {
    exit_request,  // the last window is gone; the application is about to exit
    final_exit,    // the event loop has ended; the process exits right after
};

struct ShellHandlers {
    // Runs one page command and hands its settlement to `reply` exactly once.
    // Called on the command thread, one command at a time, in the order the
    // page sent them; a long command replies later from its own worker.
    std::function<void(std::string_view command, const Json& args, Reply reply)> command;
    // Called on the window's thread at both exit moments; it cannot veto the
    // exit. By the exit request, commands still queued have been dropped and
    // a command still running will not be answered; neither is waited for.
    std::function<void(ExitEvent)> exit;
};

// Builds the application and runs its event loop on the calling thread until
// the window has been closed. Returns the process's exit status, or the
// shell's description of why the application could not be built (no window
// was shown then, and no exit event was reported).
Result<int> run_shell(const AppConfig& config, const ShellHandlers& handlers);

}  // namespace reda::host
