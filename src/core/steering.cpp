#include "core/steering.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace reda::core {
namespace {

using Json = nlohmann::json;

// A text reduced to what routing depends on beyond node and mode.
struct Shape {
    std::vector<std::string> lines;
    std::string node;
    std::string mode;
};

std::optional<Shape> shape_of(std::string_view text) {
    Shape shape;
    bool in_groups = false;
    int node_groups = 0;
    std::string group;                 // the group whose entry the lines are in
    std::optional<std::size_t> key;    // indent of the `proxies:` key whose items are read
    std::size_t item_indent = 0;       // indent of its items, once the first is seen
    std::vector<std::string> members;  // the items read so far
    std::vector<std::string> global_members;
    std::size_t global_at = 0;
    auto flush = [&] {
        if (!key) return;
        key.reset();
        if (group == kNodeGroup) {
            if (members.empty()) return;
            shape.node = members.front();
            std::sort(members.begin(), members.end());  // the order is the selection
        } else if (group == "GLOBAL") {
            global_members = std::move(members);
            global_at = shape.lines.size();
            shape.lines.emplace_back();  // filled in once the node is known
            members.clear();
            return;
        }
        for (auto& m : members) shape.lines.push_back("- " + m);
        members.clear();
    };
    for (std::size_t at = 0; at <= text.size();) {
        auto lf = text.find('\n', at);
        const std::string_view raw = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        at = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto indent = line.find_first_not_of(' ');
        const bool blank = indent == std::string_view::npos;
        if (key && !blank && indent >= *key && line.substr(indent, 2) == "- " &&
            (members.empty() || indent == item_indent)) {
            auto value = yaml_scalar(line.substr(indent + 2));
            if (!value) return std::nullopt;
            item_indent = indent;
            members.push_back(*value);
            continue;
        }
        flush();
        if (!blank && indent == 0) {
            in_groups = line == "proxy-groups:";
            if (line.rfind("mode:", 0) == 0) {
                auto value = yaml_scalar(line.substr(5));
                if (!value) return std::nullopt;
                shape.mode = *value;
                shape.lines.emplace_back("mode:");
                continue;
            }
        }
        if (in_groups && !blank && indent > 0) {
            const auto body = line.substr(indent);
            if (body.rfind("- name:", 0) == 0) {
                auto value = yaml_scalar(body.substr(7));
                if (!value) return std::nullopt;
                group = *value;
                if (group == kNodeGroup) ++node_groups;
            } else if (body.rfind("proxies:", 0) == 0) {
                // A flow list of a group that steering reads is not read.
                if (trim(body.substr(8)).empty())
                    key = indent;
                else if (group == kNodeGroup || group == "GLOBAL")
                    return std::nullopt;
            }
        }
        shape.lines.emplace_back(raw);
    }
    flush();
    if (node_groups != 1 || shape.node.empty()) return std::nullopt;
    // GLOBAL's entry of the selected node goes; its other members stay in order.
    if (!global_members.empty()) {
        std::string& l = shape.lines[global_at];
        bool dropped = false;
        for (const auto& m : global_members) {
            if (!dropped && m == shape.node) {
                dropped = true;
                continue;
            }
            l += "- " + m + "\n";
        }
    }
    return shape;
}

bool succeeded(const Result<ControlAnswer>& a, int status) { return a && a->status == status; }

std::optional<std::string> json_text(const Result<ControlAnswer>& a, const char* key) {
    if (!succeeded(a, 200)) return std::nullopt;
    auto j = Json::parse(a->body, nullptr, false);
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
    return j[key].get<std::string>();
}

bool same_mode(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        for (auto& ch : s)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    };
    lower(a);
    lower(b);
    return a == b;
}

// Closes the connections whose chain passes `node`; failures are ignored.
void close_connections_through(const Controller& c, const std::string& node) {
    auto list = control_call(c, ControlMethod::get, "/connections");
    if (!succeeded(list, 200)) return;
    auto j = Json::parse(list->body, nullptr, false);
    if (!j.is_object() || !j.contains("connections") || !j["connections"].is_array()) return;
    for (const auto& conn : j["connections"]) {
        if (!conn.is_object() || !conn.contains("id") || !conn["id"].is_string() || !conn.contains("chains") ||
            !conn["chains"].is_array())
            continue;
        const auto& chains = conn["chains"];
        if (std::none_of(chains.begin(), chains.end(), [&](const Json& n) { return n.is_string() && n == node; }))
            continue;
        (void)control_call(c, ControlMethod::del, "/connections/" + conn["id"].get<std::string>());
    }
}

}  // namespace

std::optional<SteerPlan> steer_plan(std::string_view running, std::string_view wanted) {
    auto before = shape_of(running);
    auto after = shape_of(wanted);
    if (!before || !after || before->lines != after->lines) return std::nullopt;
    return SteerPlan{after->node, before->node, after->mode, before->mode};
}

bool steer(const Controller& c, const SteerPlan& plan) {
    const std::string group = proxy_path(kNodeGroup);
    if (plan.node != plan.old_node &&
        !succeeded(control_call(c, ControlMethod::put, group, Json{{"name", plan.node}}.dump()), 204))
        return false;
    if (!plan.mode.empty() && !same_mode(plan.mode, plan.old_mode) &&
        !succeeded(control_call(c, ControlMethod::patch, "/configs", Json{{"mode", plan.mode}}.dump()), 204))
        return false;
    // The core took it only when it says so.
    if (json_text(control_call(c, ControlMethod::get, group), "now") != plan.node) return false;
    if (!plan.mode.empty()) {
        auto mode = json_text(control_call(c, ControlMethod::get, "/configs"), "mode");
        if (!mode || !same_mode(*mode, plan.mode)) return false;
    }
    if (plan.node != plan.old_node) close_connections_through(c, plan.old_node);
    return true;
}

}  // namespace reda::core
