#include "host/commands/host_state.h"

namespace reda::host {

void run_exit_sequence(HostState& state) { core::shutdown_core_for_exit(*state.core_slot); }

}  // namespace reda::host
