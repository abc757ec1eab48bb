/*
 * Draws the requested number of random bytes from the kernel's getrandom, as many calls as it
 * takes, or returns the system's error text.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/system.h"

namespace reda::platform {

Result<std::string> secure_random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{last_error_text()};
        }
        // One call may return fewer bytes than asked, so the loop goes on after those already
        // filled.
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace reda::platform
