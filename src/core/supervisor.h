// The one owner of the core this host runs: it starts it, steers it,
// confirms it and stops it. A start writes the text, finds the core, refuses
// at once what cannot work, and hands the rest to a worker, which in its
// turn steers the running core or replaces it, confirms the new one and only
// then records it as running. Every start and stop takes its turn in the
// order the commands came; readers never wait for a turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/child_slot.h"
#include "core/command_result.h"
#include "core/core_error.h"
#include "core/current_run.h"

namespace reda::core {

// The core_health record: what became of the core's current run.
struct CoreHealth {
    RunState state = RunState::idle;
    std::optional<std::int64_t> pid;
    std::optional<int> exit_code;
    std::string message;
};

class Supervisor : public std::enable_shared_from_this<Supervisor> {
public:
    // The start_core command: answers at once; the worker does the rest.
    CoreResult<CommandResult> start(std::string_view config);
    // The stop_core command: answers at once; a worker switches the system
    // proxy off and ends the core in its turn.
    CommandResult stop();
    // The exit sequence, on the calling thread: the same stop, after which
    // no core starts any more.
    void stop_for_exit();
    // The core_health record, answered without waiting for any turn.
    CoreHealth health();

    // For a measurement: what the host told its running, confirmed core; how
    // many starts and stops were asked for so far (a change means one was
    // asked for since).
    std::optional<OwnCore> routing_core();
    std::uint64_t orders_given() const { return slot_.tickets_drawn(); }

    // Runs `job` in its own turn: after every start and stop asked for so
    // far, before any asked for later. Waiting for all of them is in_turn
    // with nothing to do.
    void in_turn(const std::function<void()>& job);
    // The held core's process id; -1 when none.
    std::int64_t held_pid() { return slot_.held_pid(); }

private:
    struct StartOrder;
    void run_start(const StartOrder& order, ChildSlot::Child& child);
    bool steer_running(const std::string& text);
    void launch_and_confirm(const StartOrder& order, ChildSlot::Child& child);
    void end_core(ChildSlot::Child& child);
    void end_in_turn(std::uint64_t ticket, bool for_good);

    ChildSlot slot_;
    CurrentRun run_;
};

}  // namespace reda::core
