#include "core/own_core.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "core/config_text.h"
#include "core/core_output.h"
#include "platform/network.h"

namespace reda::core {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;

constexpr auto kLookLimit = milliseconds(1000);
// Quick questions at first (the core is usually up within a tenth of a
// second), then at a calmer pace.
constexpr auto kQuickPhase = milliseconds(1000);
constexpr auto kQuickStep = milliseconds(10);
constexpr auto kCalmStep = milliseconds(50);

// The lines the core logs when a listener of ours fails; it runs on after them.
constexpr std::string_view kTunFailure = "Start TUN listening error";
constexpr std::string_view kControllerFailure = "External controller listen error";
constexpr std::string_view kMixedFailure = "Start Mixed(http+socks) server error";

enum class Look { not_yet, own, foreign };

Json json_of(const CoreResult<ControlAnswer>& a) {
    if (!a || a->status != 200) return Json();
    return Json::parse(a->body, nullptr, false);
}

Look look(const OwnCore& own) {
    const std::string path = own.node_group.empty() ? std::string("/proxies") : proxy_path(kNodeGroup);
    auto with = control_call(own.controller, ControlMethod::get, path, {}, kLookLimit);
    if (!with) return Look::not_yet;  // nothing listens there yet
    // Someone with a secret of its own: never the core the host just gave its secret.
    if (with->status == 401) return Look::foreign;
    auto without = control_call(Controller{own.controller.address, {}}, ControlMethod::get, "/version", {}, kLookLimit);
    if (!without) return Look::not_yet;
    if (without->status != 401) return Look::foreign;  // answers anybody: not a core the host locked
    // The control interface opens before the core has loaded its nodes.
    if (with->status != 200) return Look::not_yet;
    if (own.node_group.empty()) return Look::own;
    const Json group = json_of(with);
    if (!group.is_object() || !group.contains("all") || !group["all"].is_array()) return Look::not_yet;
    std::vector<std::string> members;
    for (const auto& m : group["all"])
        if (m.is_string()) members.push_back(m.get<std::string>());
    return members == own.node_group ? Look::own : Look::foreign;
}

// The TUN device the core reports as enabled; empty when none.
std::string tun_device(const Json& configs) {
    if (!configs.is_object() || !configs.contains("tun") || !configs["tun"].is_object()) return {};
    const Json& tun = configs["tun"];
    if (!tun.contains("enable") || tun["enable"] != true) return {};
    if (!tun.contains("device") || !tun["device"].is_string()) return {};
    return tun["device"].get<std::string>();
}

// The TUN device as the core reports it: up only when the core says it is
// enabled and the system has the device it names.
bool tun_up(const Json& configs) {
    const std::string device = tun_device(configs);
    return !device.empty() && platform::network_device_exists(device);
}

// A local proxy port the text asks for and the core could not open: the TUN
// device still carries the traffic, so this is a note, not a failure.
std::string mixed_port_note(const OwnCore& own, const Json& configs, const RunLog& log) {
    if (own.mixed_port <= 0 || !configs.is_object() || !configs.contains("mixed-port")) return {};
    if (configs["mixed-port"] != 0) return {};
    std::string note = "本地代理端口 " + std::to_string(own.mixed_port) + " 未能打开（可能被其他程序占用）";
    note += own.tun ? "，流量照常经 TUN 转发" : "";
    const std::string line = log_line_with(log.path, log.offset, kMixedFailure);
    return line.empty() ? note : note + "：" + line;
}

}  // namespace

Confirmation confirm_own_core(const OwnCore& own, const RunLog& log, std::chrono::steady_clock::duration limit,
                              const std::function<bool()>& core_gone, const std::function<bool()>& interrupted) {
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + limit;
    bool own_seen = false;
    for (;;) {
        if (interrupted()) return {Confirmed::interrupted, {}, {}};
        if (core_gone()) return {Confirmed::core_ended, {}, {}};
        if (!own_seen) {
            switch (look(own)) {
                case Look::own: own_seen = true; break;
                case Look::foreign:
                    return {Confirmed::controller_taken, log_line_with(log.path, log.offset, kControllerFailure), {}};
                case Look::not_yet:
                    if (auto line = log_line_with(log.path, log.offset, kControllerFailure); !line.empty())
                        return {Confirmed::controller_taken, line, {}};
                    break;
            }
        }
        if (own_seen) {
            const Json configs = json_of(control_call(own.controller, ControlMethod::get, "/configs", {}, kLookLimit));
            if (own.tun && tun_up(configs)) return {Confirmed::yes, {}, mixed_port_note(own, configs, log)};
            // Without TUN the local port carries the traffic. The core opens
            // it after its nodes, so it is up, or has failed, a moment later.
            if (!own.tun && configs.is_object() &&
                (own.mixed_port <= 0 || configs.value("mixed-port", 0) == own.mixed_port ||
                 !log_line_with(log.path, log.offset, kMixedFailure).empty()))
                return {Confirmed::yes, {}, mixed_port_note(own, configs, log)};
            // The TUN is not up: a failure line in the log is ours. (A core
            // that reports its TUN up never gets here, whatever the log, which
            // another instance's core may share, says.)
            if (own.tun && configs.is_object())
                if (auto line = log_line_with(log.path, log.offset, kTunFailure); !line.empty())
                    return {Confirmed::tun_failed, line, {}};
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return {Confirmed::not_in_time, last_log_line(log.path, log.offset), {}};
        std::this_thread::sleep_for(now - started < kQuickPhase ? kQuickStep : kCalmStep);
    }
}

bool answers_as_own(const OwnCore& own) { return look(own) == Look::own; }

Seen look_at_road(const OwnCore& own, std::optional<platform::RoadSnapshot>& baseline) {
    const Seen silent{Trouble::not_answering, "内核没有应答"};
    if (look(own) != Look::own) return silent;
    if (!own.tun) return {};
    const Json configs = json_of(control_call(own.controller, ControlMethod::get, "/configs", {}, kLookLimit));
    if (!configs.is_object()) return silent;
    const std::string device = tun_device(configs);
    if (device.empty()) return {Trouble::device_lost, platform::road_break_text(platform::RoadBreak::device_gone)};
    auto now = platform::take_road_snapshot(device);
    // A system that cannot be asked shows nothing broken; the next look asks again.
    if (!now) return {};
    if (!baseline) {
        baseline = *now;
    } else {
        for (auto part :
             {&platform::RoadSnapshot::addresses, &platform::RoadSnapshot::rules, &platform::RoadSnapshot::routes})
            if (((*baseline).*part).empty()) (*baseline).*part = (*now).*part;
    }
    const auto broken = platform::compare_roads(*baseline, *now);
    switch (broken) {
        case platform::RoadBreak::none: return {};
        case platform::RoadBreak::device_gone:
        case platform::RoadBreak::device_down:
        case platform::RoadBreak::address_gone: return {Trouble::device_lost, platform::road_break_text(broken)};
        case platform::RoadBreak::rules_removed:
        case platform::RoadBreak::routes_removed: return {Trouble::road_broken, platform::road_break_text(broken)};
    }
    return {};
}

std::string selected_node(const Controller& controller) {
    const Json group = json_of(control_call(controller, ControlMethod::get, proxy_path(kNodeGroup), {}, kLookLimit));
    if (!group.is_object() || !group.contains("now") || !group["now"].is_string()) return {};
    return group["now"].get<std::string>();
}

}  // namespace reda::core
