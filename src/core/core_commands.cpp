/*
 * Finds the core, checks that it may run, probes it with -v and turns the outcome into a
 * CommandResult. Each failed step returns at once, so later steps rely on the earlier ones.
 */
#include "core/core_commands.h"

#include "core/core_error.h"
#include "core/core_output.h"
#include "core/locator.h"
#include "core/run_refusal.h"
#include "platform/run_tool.h"

namespace reda::core {

CommandResult core_status(std::chrono::milliseconds limit) {
    auto core = find_core();
    const auto failure = [](const CoreError& e) {
        return CommandResult{.ok = false, .dry_run = true, .message = e.text(), .kind = kind_name(e.kind)};
    };
    if (!core) return failure({CoreErrorKind::not_found});
    if (auto refusal = run_refusal(*core, false)) return failure(*refusal);
    auto run = platform::run_capture(*core, {"-v"}, limit);
    // Tested before `captured`, so a probe that ran out of time is not reported as a failed start.
    if (run.timed_out) return failure({CoreErrorKind::version_check_timed_out});
    if (!run.captured) return failure({.kind = CoreErrorKind::start, .detail = run.error});
    const auto& cap = *run.captured;
    // A core that ran but exited with, say, 2 still reports its first line and path, with ok
    // false.
    return CommandResult{.ok = cap.exit_code == 0,
                         .dry_run = false,
                         .message = first_output_line(cap.out) + " (" + *core + ")",
                         .kind = cap.exit_code == 0 ? "ok" : "core_failed"};
}

}  // namespace reda::core
