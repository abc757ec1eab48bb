// Didedu Reda: program entry and exit handling. Assembles the host from its
// shared state, the command handler and the fixed configuration, hands the
// main thread to the window shell, and turns the proxy off at exit.
#include <cstdio>
#include <string>

#include "core/run_record.h"
#include "host/app/app_config.h"
#include "host/commands/command_table.h"
#include "host/commands/host_state.h"
#include "host/shells/shell.h"
#include "platform/desktop.h"

int main() {
    // A core left running by an earlier host that was killed outright.
    reda::core::end_leftover_core();

    int code = 0;
    {
        // One core state for the commands and the exit handler alike; every
        // thread of the host's ends with it, at the end of this block.
        reda::host::HostState state;

        reda::host::ShellHandlers handlers{
            .command = [&state](std::string_view command, const reda::host::Json& args,
                                reda::host::Reply reply) {
                reda::host::dispatch_async(state, command, args, std::move(reply));
            },
            // At the exit request and again at the final exit: system proxy
            // off, then the core ended. Never vetoes the exit.
            .exit = [&state](reda::host::ExitEvent) { reda::host::run_exit_sequence(state); },
            // The page hears each change of the core's state.
            .events =
                [&state](reda::host::ShellHandlers::EventSink sink) {
                    state.core->observe([sink = std::move(sink)](const reda::core::CoreHealth& health) {
                        sink("core_health", reda::host::to_json(health));
                    });
                },
            // A window that hears the machine wake has the connection looked at.
            .resumed = [&state] { state.core->resumed(); },
        };

        auto status = reda::host::run_shell(reda::host::app_config(), handlers);
        state.core->observe(nullptr);
        if (!status) {
            const std::string_view product = reda::host::app_config().identity.product_name;
            reda::platform::report_start_failure(product,
                                                 "error while building " + std::string(product) + ": " + status.error());
            code = 1;
        } else {
            code = *status;
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}
