// Finds the proxy core executable afresh on every call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace reda::core {

// Where the search looks; find_core() fills this from the running process.
struct CorePlaces {
    std::optional<std::string> env_value{};      // DIZOZE_ROVADE, when set and valid
    std::optional<platform::Path> exe_dir{};     // directory of the running executable
    std::optional<platform::Path> dev_dir{};     // development builds only: see development_tree()
    std::vector<platform::Path> shipped_dirs{};  // where the packages put the core they carry
};

// The development tree a core is also looked for in (its bin/ folder), or
// nothing. Only development builds have one: it is the source tree of the
// build machine, fixed into the program. A packaged program must not look
// there, since on another machine anyone may create that folder and put a
// program into it that the app would then run with its rights. Defined in
// locator_dev_tree.cpp or locator_no_dev_tree.cpp; which of the two an
// executable links is declared with the executable (src/core/CMakeLists.txt).
std::optional<platform::Path> development_tree();

CorePlaces current_core_places();
std::vector<platform::Path> core_candidates(const CorePlaces& places);

// The first candidate that exists, else the first bare name the system's
// program search knows, else nothing.
std::optional<std::string> find_core_in(const CorePlaces& places);
std::optional<std::string> find_core();

}  // namespace reda::core
