#include "core/system_proxy.h"

#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/run_tool.h"

namespace reda::core {
namespace {

struct ToolCall {
    std::string program;
    std::vector<std::string> args;
    std::string failed;  // what a refusal by the tool means to the user
};

// The call that switches the proxy off where the desktop keeps it: on
// Windows the current user's manual proxy switch (address and bypass list
// stay), on a Linux desktop the proxy mode, "none" meaning programs connect
// directly.
ToolCall proxy_off_call(platform::ProxySettingsStore store) {
    switch (store) {
        case platform::ProxySettingsStore::windows_internet_settings:
            return {"reg",
                    {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "/v",
                     "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"},
                    "写入 Windows 系统代理开关失败"};
        case platform::ProxySettingsStore::gnome_settings: break;
    }
    return {"gsettings", {"set", "org.gnome.system.proxy", "mode", "none"}, "写入桌面系统代理设置失败"};
}

}  // namespace

Status reset_system_proxy() {
    const auto call = proxy_off_call(platform::proxy_settings_store());
    auto code = platform::run_quiet(call.program, call.args, kProxyResetLimit);
    if (!code) return Error{code.error()};
    if (*code != 0) return Error{call.failed};
    return ok_status();
}

}  // namespace reda::core
