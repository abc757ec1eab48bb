#include "core/core_error.h"

namespace reda::core {

std::string to_text(CoreError error) {
    switch (error) {
        case CoreError::not_found: return "未找到 mihomo/clash 内核";
        case CoreError::version_check_timed_out: return "内核版本检测超时";
        case CoreError::tun_held: return "TUN 设备已被另一个连接占用，请先断开那个连接再试";
        case CoreError::tun_failed: return "无法创建 TUN 设备";
        case CoreError::not_confirmed: return "内核未能在 15 秒内就绪";
        case CoreError::controller_unavailable: return "内核控制接口无法监听";
    }
    return {};
}

std::string to_text(CoreError error, const std::string& core_line) {
    return core_line.empty() ? to_text(error) : to_text(error) + "：" + core_line;
}

}  // namespace reda::core
