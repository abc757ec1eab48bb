// Packaged builds: no development tree, and no path of the build machine.
// Linked among a packaged executable's own objects, so it is the definition
// the linker takes (see locator.h).
#include "core/locator.h"

namespace reda::core {

std::optional<platform::Path> development_tree() { return std::nullopt; }

}  // namespace reda::core
