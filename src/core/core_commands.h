// The core_status command: which core a connect would run, and its version.
#pragma once

#include <chrono>

#include "core/command_result.h"

namespace reda::core {

// Runs the core with -v and reports its first output line. A probe that has
// not finished within `limit` is ended.
CommandResult core_status(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace reda::core
