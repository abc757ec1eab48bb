// The app itself runs elevated (its manifest asks for it), and so does the
// core it starts: nothing to check beyond what starting it reports.
#include "platform/paths.h"
#include "platform/process.h"

namespace reda::platform {

RunRight core_run_right(const Path&, bool) { return {}; }

}  // namespace reda::platform
