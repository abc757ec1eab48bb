// Didedu Reda: program entry and exit handling. Assembles the host from its
// shared state, the command handler and the fixed configuration, hands the
// main thread to the window shell, and turns the proxy off at exit.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/run_record.h"
#include "host/app/app_config.h"
#include "host/commands/command_table.h"
#include "host/commands/host_state.h"
#include "host/shells/shell.h"
#include "platform/platform.h"

int main() {
    // A core left running by an earlier host that was killed outright.
    reda::core::end_leftover_core();

    // One core state with an empty child slot, for the commands and the exit
    // handler alike; it lives until the process ends.
    reda::host::HostState state;

    reda::host::ShellHandlers handlers{
        .command = [&state](
                       std::string_view command, const reda::host::Json& args,
                       reda::host::Reply reply) { reda::host::dispatch_async(state, command, args, std::move(reply)); },
        // At the exit request and again at the final exit: system proxy off,
        // then the core ended. Never vetoes the exit.
        .exit = [&state](reda::host::ExitEvent) { reda::host::run_exit_sequence(state); },
    };

    auto status = reda::host::run_shell(reda::host::app_config(), handlers);
    int code = 0;
    if (!status) {
        const std::string_view product = reda::host::app_config().identity.product_name;
        reda::platform::report_start_failure(product,
                                             "error while building " + std::string(product) + ": " + status.error());
        code = 1;
    } else {
        code = *status;
    }
    // The exit sequence has run. A command still running on the command
    // thread (a login inside the HTTP library) is neither waited for nor
    // stopped, so the process must not tear down the static objects that
    // thread may still use: it ends here, with nothing destroyed.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
