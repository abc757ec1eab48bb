// The runtime directory and the files the core is run with.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "core/command_result.h"
#include "platform/paths.h"

namespace reda::core {

Result<platform::Path> config_path();
Result<platform::Path> log_path();
// The file the core of this host process reads, in the same folder.
Result<platform::Path> core_config_path();
// Makes the runtime directory when missing.
Status runtime_dir_ready();

// Stores the configuration text byte for byte; answers the path written.
Result<platform::Path> write_config(std::string_view text);

// The apply_config command: the same write, without starting anything.
Result<CommandResult> apply_config(std::string_view config);

}  // namespace reda::core
