// Why this user may not run the core that was found, in the user's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace reda::core {

// The message for a right the user lacks.
std::string run_refusal_text(const platform::RunRight& right, std::string_view core);
// Why this user may not run `core`, or nothing when it may. For a run in TUN
// mode the core the packages carry must also carry network capabilities: it
// was given them at install time, and without them it could not open its TUN
// device (asking its version needs none).
std::optional<std::string> run_refusal(std::string_view core, bool for_tun = true);

}  // namespace reda::core
