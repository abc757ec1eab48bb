// What the host shares between commands and the exit handler.
#pragma once

#include <functional>
#include <memory>

#include "core/supervisor.h"
#include "host/commands/job_lane.h"

namespace reda::host {

struct HostState {
    // The host's exchanges are allowed from here (an earlier host of the same
    // process may have closed them at its end).
    HostState();
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;
    // Every thread of the host's ends here: exchanges still running are
    // abandoned and later ones refused, the account lane is joined, then the
    // core's worker and its tasks.
    ~HostState();

    // The core's one owner, with its worker and tasks.
    std::shared_ptr<core::Supervisor> core = std::make_shared<core::Supervisor>();
    // The account calls (portal login, subscription download) and the core's
    // version run, one at a time, so they never hold up the core's commands.
    JobLane accounts;
};

// The exit handler's work, run at the exit request and again at the final
// exit: system proxy off, then the core ended.
void run_exit_sequence(HostState& state);

}  // namespace reda::host
