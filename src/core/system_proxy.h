// Switches the user's system proxy off, so programs that follow the system
// settings connect directly again once our core is gone.
#pragma once

#include "common/result.h"

namespace reda::core {

Status reset_system_proxy();

}  // namespace reda::core
