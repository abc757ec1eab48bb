// Finds the proxy core executable afresh on every call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace reda::core {

// Where the search looks; find_core() fills this from the running process.
struct CorePlaces {
    std::optional<std::string> env_value;   // DIZOZE_ROVADE, when set and valid
    std::optional<platform::Path> exe_dir;  // directory of the running executable
    platform::Path dev_dir;                 // fixed when the host was built
};

CorePlaces current_core_places();
std::vector<platform::Path> core_candidates(const CorePlaces& places);

// The first candidate that exists, else the first bare name the system's
// program search knows, else nothing.
std::optional<std::string> find_core_in(const CorePlaces& places);
std::optional<std::string> find_core();

}  // namespace reda::core
