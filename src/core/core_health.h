// The core_health record and its words: what the page is told of the core,
// made from what the supervisor knows at the moment it is asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/current_run.h"

namespace reda::core {

// The core_health record: what became of the core's current run.
struct CoreHealth {
    RunState state = RunState::idle;
    std::optional<std::int64_t> pid;
    std::optional<int> exit_code;
    std::string message;
    // Why a run failed or ended ("tun_held", …, "exited"); empty otherwise.
    std::string kind;
    // The latest start or stop order taken when this was recorded.
    std::uint64_t order = 0;
    // starting: the host is bringing a connection that routed back by itself.
    bool reconnecting = false;
    // running: whether the selected node answered its last checks; nothing
    // before the first check. `node` names it.
    std::optional<bool> node_ok;
    std::string node;

    bool operator==(const CoreHealth&) const = default;
};

// What the supervisor knows when it is asked.
struct HealthFacts {
    std::uint64_t order = 0;
    // The latest start or stop taken and not yet done (a stop under way
    // counts as done): the page hears "starting" or "idle" at once.
    enum class Pending { none, start, stop } pending = Pending::none;
    bool start_under_way = false;  // a start's turn is being carried out
    std::string reconnecting;      // why the host is bringing the connection back
    std::string given_up;          // why it stopped healing the connection
    bool heals_ends = false;       // a confirmed core that ends is brought back
    std::optional<bool> node_ok;
    std::string node;
    CoreRun run;
};

CoreHealth describe_health(const HealthFacts& facts);

// How a core that ended on its own ended, with its last words.
std::string ended_words(const CoreRun& run);

}  // namespace reda::core
