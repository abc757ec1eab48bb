/*
 * Ties network exchanges to the host's lifetime, abandoning them first so the account lane's
 * running job can end soon.
 */
#include "host/commands/host_state.h"

#include "net/http_client.h"

namespace reda::host {

HostState::HostState() { net::allow_exchanges(); }

HostState::~HostState() {
    net::abandon_exchanges();
    accounts.close();
}

void run_exit_sequence(HostState& state) { state.core->stop_for_exit(); }

}  // namespace reda::host
