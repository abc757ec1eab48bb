#include "core/run_refusal.h"

#include <algorithm>

#include "core/installation.h"

namespace reda::core {
namespace {

// The core the packages carry lies in one of their program folders.
bool is_shipped(const platform::Path& core) {
    const auto dirs = shipped_program_dirs();
    return core.has_parent_path() &&
           std::any_of(dirs.begin(), dirs.end(), [&](const platform::Path& d) { return d == core.parent_path(); });
}

}  // namespace

std::string run_refusal_text(const platform::RunRight& right, std::string_view core) {
    switch (right.kind) {
        case platform::RunRight::Kind::group_only:
            return "没有运行内核的权限：只有 " + right.group + " 组的成员可以运行 " + std::string(core) +
                   "。请在终端运行 sudo usermod -aG " + right.group + " \"$USER\"，然后注销并重新登录，再连接";
        case platform::RunRight::Kind::no_network_rights:
            return "内核 " + std::string(core) +
                   " 没有网络权限（cap_net_admin），无法开启 TUN 模式；它所在的文件系统可能不支持文件权能。请运行 "
                   "sudo setcap cap_net_admin,cap_net_bind_service=+ep " +
                   std::string(core) + " 后再连接";
        case platform::RunRight::Kind::may_run: break;
    }
    return {};
}

std::optional<std::string> run_refusal(std::string_view core, bool for_tun) {
    auto found = platform::find_program(core);
    if (!found) return std::nullopt;
    const auto right = platform::core_run_right(*found, for_tun && is_shipped(*found));
    if (right.kind == platform::RunRight::Kind::may_run) return std::nullopt;
    return run_refusal_text(right, platform::path_to_utf8(*found));
}

}  // namespace reda::core
