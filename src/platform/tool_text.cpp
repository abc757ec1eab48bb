// The words for a tool the host had to end, the same on every system.
#include <string>

#include "platform/run_tool.h"

namespace reda::platform {

std::string tool_timed_out_text(std::string_view program, std::chrono::milliseconds limit) {
    return std::string(program) + " 未在 " + std::to_string(limit.count()) + " 毫秒内结束，已将其终止";
}

bool ended_at_limit(const Result<int>& run, std::string_view program, std::chrono::milliseconds limit) {
    return !run && run.error() == tool_timed_out_text(program, limit);
}

}  // namespace reda::platform
