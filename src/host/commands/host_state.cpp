#include "host/commands/host_state.h"

namespace reda::host {

void run_exit_sequence(HostState& state) { state.core->stop_for_exit(); }

}  // namespace reda::host
