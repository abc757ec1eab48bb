// What EndNotice does the same on every system: being moved onto. Watching
// a child is in posix/ and win32/.
#include "platform/process.h"

namespace reda::platform {

// The notice moved over is dropped first, so its thread is joined here.
EndNotice& EndNotice::operator=(EndNotice&& other) noexcept {
    if (this != &other) {
        EndNotice gone(std::move(*this));
        impl_.swap(other.impl_);  // ours is empty now: nothing to delete here
    }
    return *this;
}

}  // namespace reda::platform
