#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace reda::platform {

std::string error_text(int code) {
    char buf[256];
    // GNU strerror_r returns the message pointer (possibly not buf).
    const char* msg = strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return error_text(errno); }

int access_denied_code() { return EACCES; }

}  // namespace reda::platform
