// Node delays measured by the core itself: through the control interface of
// the core we run, or of a short-lived measuring core when none runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/supervisor.h"

namespace reda::core {

// One node's measured delay: what came of it, and the line the user reads.
enum class DelayOutcome { ok, timeout, failed };

struct NodeDelay {
    std::string name;
    DelayOutcome outcome = DelayOutcome::failed;
    std::optional<int> delay_ms;  // ok: the figure
    std::string message;          // "{name}：{n} ms", "{name}：超时" or "{name}：失败（{reason}）"
};

// The one place each outcome gets its words.
NodeDelay delay_measured(const std::string& name, int ms);
NodeDelay delay_timed_out(const std::string& name);
NodeDelay delay_failed(const std::string& name, const std::string& reason);

// One node's delay test through a core's control interface.
NodeDelay node_delay(const Controller& c, const std::string& name, const std::string& url, int timeout_ms);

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
