// The record the core and node commands answer with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace reda::core {

struct CommandResult {
    bool ok = true;
    bool dry_run = true;
    std::string message;
    // What came of it, for callers that decide: "ok", or the failure's kind
    // (the names of CoreErrorKind, and "core_failed" for a core that ran and
    // failed).
    std::string kind = "ok";
    // start_core and stop_core: the number of the order the core worker took.
    std::optional<std::uint64_t> order{};
};

}  // namespace reda::core
