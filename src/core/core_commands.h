// The commands that start, stop and probe the proxy core.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/child_slot.h"
#include "core/command_result.h"

namespace reda::core {

// Writes the configuration, finds the core and hands the (re)start to a
// detached worker; answers at once.
Result<CommandResult> start_core(const std::shared_ptr<ChildSlot>& slot, std::string_view config);
// Hands the stop sequence to a detached worker; answers at once.
CommandResult stop_core(const std::shared_ptr<ChildSlot>& slot);
// Runs the core with -v and reports its first output line. A probe that has
// not finished within `limit` is ended.
CommandResult core_status(std::chrono::milliseconds limit = std::chrono::seconds(10));

// The core_health record: what became of the core's current run.
struct CoreHealth {
    RunState state = RunState::idle;
    std::optional<std::int64_t> pid;
    std::optional<int> exit_code;
    std::string message;
};
// Answers from the recorded run without waiting for any slot job.
CoreHealth core_health(ChildSlot& slot);

}  // namespace reda::core
