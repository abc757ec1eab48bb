// One node's measured delay: what came of it, and the line the user reads.
#pragma once

#include <optional>
#include <string>

namespace reda::core {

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

}  // namespace reda::core
