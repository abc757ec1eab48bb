// What the host shares between commands and the exit handler.
#pragma once

#include "core/child_slot.h"

namespace reda::host {

struct HostState {
    core::CoreState core;
};

// The exit handler's work, run at the exit request and again at the final
// exit: system proxy off, then the core ended.
void run_exit_sequence(HostState& state);

}  // namespace reda::host
