#include "core/system_proxy.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "platform/desktop.h"
#include "platform/run_tool.h"

namespace reda::core {
namespace {

using Clock = std::chrono::steady_clock;

struct ToolCall {
    std::string program;
    std::vector<std::string> args;
    std::string failed;  // what a refusal by the tool means to the user
};

// The current user's manual proxy switch on Windows: the address and bypass
// list stay, and an automatic-configuration address keeps working.
const ToolCall kWindowsProxyOff{"reg",
                                {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "/v",
                                 "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"},
                                "写入 Windows 系统代理开关失败"};
// A Linux desktop keeps one proxy mode; "none" means programs connect
// directly.
const ToolCall kGnomeProxyOff{
    "gsettings", {"set", "org.gnome.system.proxy", "mode", "none"}, "写入桌面系统代理设置失败"};

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

ProxyReset hung_reset(std::string_view program, std::chrono::milliseconds limit) {
    return {.status = Error{platform::tool_timed_out_text(program, limit)}, .hung = true};
}

ProxyReset run_call(const ToolCall& call, std::chrono::milliseconds limit) {
    if (limit.count() <= 0) return hung_reset(call.program, limit);
    auto code = platform::run_quiet(call.program, call.args, limit);
    if (!code) return {.status = Error{code.error()}, .hung = platform::ended_at_limit(code, call.program, limit)};
    if (*code != 0) return {.status = Error{call.failed}};
    return {};
}

// The desktop's proxy mode as gsettings prints it ('manual', 'auto',
// 'none'), without its quotes; empty when it could not be read; nothing when
// the tool had to be ended.
std::optional<std::string> gnome_proxy_mode(std::chrono::milliseconds limit) {
    auto run = platform::run_capture("gsettings", {"get", "org.gnome.system.proxy", "mode"}, limit);
    if (run.timed_out) return std::nullopt;
    if (!run.captured || run.captured->exit_code != 0) return std::string();
    std::string_view mode = trim(run.captured->out);
    if (mode.size() >= 2 && (mode.front() == '\'' || mode.front() == '"') && mode.back() == mode.front())
        mode = mode.substr(1, mode.size() - 2);
    return std::string(mode);
}

// Only a manual proxy is switched off, as the Windows switch does: a desktop
// set to automatic configuration (or to none) is left as it is. A mode that
// could not be read is switched off all the same, as a manual proxy left
// pointing at an ended core would leave programs without a connection.
ProxyReset reset_gnome_proxy(Clock::time_point deadline) {
    const auto read_limit = left_until(deadline);
    const auto mode = gnome_proxy_mode(read_limit);
    if (!mode) return hung_reset("gsettings", read_limit);
    if (!mode->empty() && *mode != "manual") return {};
    return run_call(kGnomeProxyOff, left_until(deadline));
}

}  // namespace

ProxyReset reset_system_proxy() {
    const auto deadline = Clock::now() + kProxyResetLimit;
    switch (platform::proxy_settings_store()) {
        case platform::ProxySettingsStore::windows_internet_settings:
            return run_call(kWindowsProxyOff, kProxyResetLimit);
        case platform::ProxySettingsStore::gnome_settings: break;
    }
    return reset_gnome_proxy(deadline);
}

}  // namespace reda::core
