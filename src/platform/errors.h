// The system's own words for an error code.
#pragma once

#include <string>

namespace reda::platform {

// "{system message} (os error {code})" for an errno / GetLastError code.
std::string error_text(int code);
// The same for the calling thread's last error (errno or GetLastError()).
std::string last_error_text();
// The code a platform uses for "access denied"; tests compare against it.
int access_denied_code();

}  // namespace reda::platform
