/*
 * Gives each CoreError its words for the user and each kind its fixed name. Both switches list all
 * the kinds and have no default, so a compiler that warns of unhandled enumerators points here
 * when a kind is added.
 */
#include "core/core_error.h"

namespace reda::core {
namespace {

// A kind's words, followed by the core's own when it gave any.
std::string with_line(std::string words, const std::string& line) { return line.empty() ? words : words + "：" + line; }

}  // namespace

std::string CoreError::text() const {
    switch (kind) {
        case CoreErrorKind::not_found: return "未找到 mihomo/clash 内核";
        case CoreErrorKind::refused_by_group:
            // The group is used twice, in the explanation and in the command. A new membership
            // counts only from the next login, hence the request to log out.
            return "没有运行内核的权限：只有 " + subject + " 组的成员可以运行 " + path +
                   "。请在终端运行 sudo usermod -aG " + subject + " \"$USER\"，然后注销并重新登录，再连接";
        case CoreErrorKind::no_capability:
            // File capabilities belong to the file itself, so a core replaced by a new copy needs
            // the command again.
            return "内核 " + path +
                   " 没有网络权限（cap_net_admin），无法开启 TUN 模式；它所在的文件系统可能不支持文件权能。请运行 "
                   "sudo setcap cap_net_admin,cap_net_bind_service=+ep " +
                   path + " 后再连接";
        case CoreErrorKind::no_geodata:
            // Here `path` is the folder the files go into, not the core.
            return "缺少地理数据文件 " + detail + "，内核无法按规则分流。请把它们放到 " + path +
                   "（或内核所在的文件夹）后再连接";
        case CoreErrorKind::geodata_copy: return "无法复制地理数据文件 " + subject + "：" + detail;
        case CoreErrorKind::file:
        // These two kinds have no words of their own: with an empty `detail` the user would see
        // nothing, so whoever makes the error must fill it in.
        case CoreErrorKind::start: return detail;
        case CoreErrorKind::version_check_timed_out: return "内核版本检测超时";
        case CoreErrorKind::controller_unreachable: return "无法连接内核控制接口";
        case CoreErrorKind::controller_timed_out: return "内核控制接口没有及时答复";
        // With the detail "x" the text ends in "：x"; with none it stops after the words, without
        // the colon.
        case CoreErrorKind::controller_unavailable: return with_line("内核控制接口无法监听", detail);
        case CoreErrorKind::tun_held: return with_line("TUN 设备已被另一个连接占用，请先断开那个连接再试", detail);
        case CoreErrorKind::tun_failed: return with_line("无法创建 TUN 设备", detail);
        // The 15 seconds are plain text here, not computed from a limit.
        case CoreErrorKind::not_confirmed: return with_line("内核未能在 15 秒内就绪", detail);
    }
    return {};
}

const char* kind_name(CoreErrorKind kind) {
    switch (kind) {
        case CoreErrorKind::not_found: return "not_found";
        case CoreErrorKind::refused_by_group: return "refused_by_group";
        case CoreErrorKind::no_capability: return "no_capability";
        case CoreErrorKind::no_geodata: return "no_geodata";
        case CoreErrorKind::geodata_copy: return "geodata_copy";
        case CoreErrorKind::file: return "file";
        case CoreErrorKind::start: return "start";
        case CoreErrorKind::version_check_timed_out: return "version_check_timed_out";
        case CoreErrorKind::controller_unreachable: return "controller_unreachable";
        case CoreErrorKind::controller_timed_out: return "controller_timed_out";
        case CoreErrorKind::controller_unavailable: return "controller_unavailable";
        case CoreErrorKind::tun_held: return "tun_held";
        case CoreErrorKind::tun_failed: return "tun_failed";
        case CoreErrorKind::not_confirmed: return "not_confirmed";
    }
    // Reached only by a value outside the enum.
    return "start";
}

}  // namespace reda::core
