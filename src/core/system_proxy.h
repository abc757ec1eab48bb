// Switches the user's manual system proxy off, so programs that follow the
// system settings connect directly again once our core is gone. An automatic
// configuration (a PAC address) is left working, on every platform.
#pragma once

#include <chrono>

#include "common/result.h"

namespace reda::core {

// A reset that hangs must not hold up a stop or the exit: the tools answer
// in well under a second; the whole reset (on Linux a read of the proxy mode,
// then the switch) keeps to this limit, and a tool still running at its end
// is ended.
inline constexpr std::chrono::milliseconds kProxyResetLimit{3000};

struct ProxyReset {
    Status status = ok_status();
    // A tool had to be ended at the limit: the next reset would most likely
    // hang the same way, and is not waited for.
    bool hung = false;
};

ProxyReset reset_system_proxy();

}  // namespace reda::core
