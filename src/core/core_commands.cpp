#include "core/core_commands.h"

#include "core/core_error.h"
#include "core/core_output.h"
#include "core/locator.h"
#include "core/run_refusal.h"
#include "platform/run_tool.h"

namespace reda::core {

CommandResult core_status(std::chrono::milliseconds limit) {
    auto core = find_core();
    if (!core)
        return CommandResult{.ok = false, .dry_run = true, .message = CoreError{CoreErrorKind::not_found}.text()};
    if (auto refusal = run_refusal(*core, false))
        return CommandResult{.ok = false, .dry_run = true, .message = refusal->text()};
    auto run = platform::run_capture(*core, {"-v"}, limit);
    if (run.timed_out)
        return CommandResult{
            .ok = false, .dry_run = true, .message = CoreError{CoreErrorKind::version_check_timed_out}.text()};
    if (!run.captured) return CommandResult{.ok = false, .dry_run = true, .message = run.error};
    const auto& cap = *run.captured;
    return CommandResult{
        .ok = cap.exit_code == 0, .dry_run = false, .message = first_output_line(cap.out) + " (" + *core + ")"};
}

}  // namespace reda::core
