/*
 * Builds the finished result for each way a delay test can end, pairing the outcome with its
 * message; only a measured delay carries a figure, the other two leave it empty.
 */
#include "core/node_delay.h"

namespace reda::core {

NodeDelay delay_measured(const std::string& name, int ms) {
    return {
        .name = name, .outcome = DelayOutcome::ok, .delay_ms = ms, .message = name + "：" + std::to_string(ms) + " ms"};
}

NodeDelay delay_timed_out(const std::string& name) {
    return {.name = name, .outcome = DelayOutcome::timeout, .delay_ms = std::nullopt, .message = name + "：超时"};
}

NodeDelay delay_failed(const std::string& name, const std::string& reason) {
    return {.name = name,
            .outcome = DelayOutcome::failed,
            .delay_ms = std::nullopt,
            .message = name + "：失败（" + reason + "）"};
}

}  // namespace reda::core
