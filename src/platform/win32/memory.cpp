#include "platform/system.h"

namespace reda::platform {

// Large pages need a privilege a user's program does not hold; nothing to do.
void advise_bulk_fill(void*, std::size_t) {}

}  // namespace reda::platform
