// What the host shares between commands and the exit handler.
#pragma once

#include <memory>

#include "core/supervisor.h"

namespace reda::host {

struct HostState {
    // Shared with the core's workers, which may outlive a command.
    std::shared_ptr<core::Supervisor> core = std::make_shared<core::Supervisor>();
};

// The exit handler's work, run at the exit request and again at the final
// exit: system proxy off, then the core ended.
void run_exit_sequence(HostState& state);

}  // namespace reda::host
