// The development tree of a development build: the parent of the folder that
// held the host's sources, fixed in when it was built. Alone in its file, the
// only one compiled with that path, so that a packaged executable can do
// without it (see locator.h).
#include "core/locator.h"
#include "platform/paths.h"

#ifndef REDA_DEV_DIR
#error "REDA_DEV_DIR must name the development directory"
#endif

namespace reda::core {

std::optional<platform::Path> development_tree() { return platform::path_from_utf8(REDA_DEV_DIR); }

}  // namespace reda::core
