// Why this user may not run the core that was found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.h"
#include "platform/process.h"

namespace reda::core {

// The refusal for a right the user lacks; nothing for a right to run.
std::optional<CoreError> run_refusal_for(const platform::RunRight& right, std::string_view core);
// Why this user may not run `core`, or nothing when it may. For a run in TUN
// mode the core the packages carry must also carry network capabilities: it
// was given them at install time, and without them it could not open its TUN
// device (asking its version needs none).
std::optional<CoreError> run_refusal(std::string_view core, bool for_tun = true);

}  // namespace reda::core
