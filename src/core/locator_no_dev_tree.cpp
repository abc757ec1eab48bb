// Packaged builds: no development tree, and no path of the build machine
// (see locator.h).
#include "core/locator.h"

namespace reda::core {

std::optional<platform::Path> development_tree() { return std::nullopt; }

}  // namespace reda::core
