// Switches the user's system proxy off, so programs that follow the system
// settings connect directly again once our core is gone.
#pragma once

#include <chrono>

#include "common/result.h"

namespace reda::core {

// A reset that hangs must not hold up a stop or the exit: the tool answers
// in well under a second; one still running after this is ended.
inline constexpr std::chrono::milliseconds kProxyResetLimit{3000};

Status reset_system_proxy();

}  // namespace reda::core
