// The record the core and node commands answer with.
#pragma once

#include <string>

namespace reda::core {

struct CommandResult {
    bool ok = true;
    bool dry_run = true;
    std::string message;
};

}  // namespace reda::core
