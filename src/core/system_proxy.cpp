#include "core/system_proxy.h"

#include "platform/platform.h"

namespace reda::core {

Status reset_system_proxy() {
    const auto call = platform::system_proxy_off_call();
    auto code = platform::run_quiet(call.program, call.args);
    if (!code) return Error{code.error()};
    if (*code != 0) return Error{"写入 Windows 系统代理开关失败"};
    return ok_status();
}

}  // namespace reda::core
