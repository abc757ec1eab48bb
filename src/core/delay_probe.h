// Node delays measured by the core itself: through the control interface of
// the core we run, or of a short-lived measuring core when none runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/supervisor.h"
#include "core/node_delay.h"

namespace reda::core {

struct DelayRequest {
    std::string config;  // the measuring core's configuration, without a controller line
    std::vector<std::string> names;
    std::string url;     // what each node is asked to fetch
    int timeout_ms = 0;  // per node; clamped to 1..10000
};

using DelaysDone = std::function<void(std::vector<NodeDelay>)>;

// Measures every name, at most eight at once, on a worker of its own, and
// hands the results (in the order of the names) to `done` exactly once, from
// that worker. A start or stop of the core asked for meanwhile wins: a
// measuring core is ended at once and the answer holds what was measured.
void measure_node_delays(const std::shared_ptr<Supervisor>& core, DelayRequest request, DelaysDone done);

}  // namespace reda::core
