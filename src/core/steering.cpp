/*
 * Decides whether a running core can be moved to a new configuration by switching its node and
 * mode alone, and does so over the control interface. Both texts are reduced to a shape in which
 * the selected node and the mode stand apart from everything else; a plan exists only when the
 * remaining parts are equal. Carrying it out sends just what changed, reads the state back, and
 * then closes connections that still run through the old node.
 */
#include "core/steering.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/control_lock.h"

namespace reda::core {
namespace {

using Json = nlohmann::json;

// A text reduced to what routing depends on beyond node and mode: the page's
// entries less the host's own, with the mode's value, the order of the node
// group's members (the order is the selection) and GLOBAL's entry of the
// selected node left out.
struct Shape {
    // Compared in order, so entries or groups that trade places count as a difference.
    std::vector<std::string> parts;
    std::string node;
    std::string mode;
};

std::optional<Shape> shape_of(std::string_view text) {
    Shape shape;
    int node_groups = 0;
    for (const auto& entry : top_level_entries(text)) {
        if (host_key(entry.key)) continue;  // the host writes these itself
        if (entry.key == "mode") {
            // The value is what follows the first colon: "mode: rule" gives " rule" to the scalar
            // reader.
            auto value = yaml_scalar(entry.text.substr(entry.text.find(':') + 1));
            if (!value) return std::nullopt;
            shape.mode = *value;
            // The bare key stays as a marker, so a text with a mode never matches one without.
            shape.parts.emplace_back("mode:");
            continue;
        }
        if (entry.key != "proxy-groups") {
            shape.parts.emplace_back(entry.text);
            continue;
        }
        auto groups = proxy_groups(entry.text);
        if (!groups) return std::nullopt;
        // Held back until the loop ends, because trimming this group needs the selected node,
        // which may be listed after it.
        const GroupEntry* global = nullptr;
        for (const auto& g : *groups) {
            if (g.name == kGlobalGroup) {
                if (!g.members) return std::nullopt;
                global = &g;
                continue;
            }
            shape.parts.push_back(g.rest);
            if (g.name != kNodeGroup) {
                if (g.members)
                    for (const auto& m : *g.members) shape.parts.push_back("- " + m);
                continue;
            }
            // Without members there is no first one to take as the selection.
            if (!g.members || g.members->empty()) return std::nullopt;
            ++node_groups;
            shape.node = g.members->front();
            auto sorted = *g.members;
            // Sorting hides the selection: "B, A, C" and "A, B, C" give the same parts, with nodes
            // B and A.
            std::sort(sorted.begin(), sorted.end());
            for (const auto& m : sorted) shape.parts.push_back("- " + m);
        }
        if (global) {
            shape.parts.push_back(global->rest);
            // Only the first mention of the node is dropped. "A, DIRECT" under node A and "B,
            // DIRECT" under node B both leave "- DIRECT", so the two texts match; a second mention
            // would stay and count.
            bool dropped = false;
            for (const auto& m : *global->members) {
                if (!dropped && m == shape.node && !shape.node.empty()) {
                    dropped = true;
                    continue;
                }
                shape.parts.push_back("- " + m);
            }
        }
    }
    if (node_groups != 1 || shape.node.empty()) return std::nullopt;
    return shape;
}

bool succeeded(const CoreResult<ControlAnswer>& a, int status) { return a && a->status == status; }

std::optional<std::string> json_text(const CoreResult<ControlAnswer>& a, const char* key) {
    if (!succeeded(a, 200)) return std::nullopt;
    // With exceptions off, a malformed body becomes a discarded value, which fails the object test
    // below.
    auto j = Json::parse(a->body, nullptr, false);
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
    return j[key].get<std::string>();
}

// Ignores the case of ASCII letters, so "Rule" equals "rule".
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
        // Entries lacking a text id or a list of chains are passed over, and the others are still
        // handled.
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
    // Equal texts also give a plan, one whose old and new values agree; steering then changes
    // nothing and only checks the core's state.
    if (!before || !after || before->parts != after->parts) return std::nullopt;
    return SteerPlan{after->node, before->node, after->mode, before->mode};
}

bool steer(const Controller& c, const SteerPlan& plan) {
    const std::string group = proxy_path(kNodeGroup);
    // Status 204 means done with no content; any other answer, or none, ends the attempt here.
    if (plan.node != plan.old_node &&
        !succeeded(control_call(c, ControlMethod::put, group, Json{{"name", plan.node}}.dump()), 204))
        return false;
    if (!plan.mode.empty() && !same_mode(plan.mode, plan.old_mode) &&
        !succeeded(control_call(c, ControlMethod::patch, "/configs", Json{{"mode", plan.mode}}.dump()), 204))
        return false;
    // The core took it only when it says so.
    if (json_text(control_call(c, ControlMethod::get, group), "now") != plan.node) return false;
    // An empty mode means the wanted text names none, so there is nothing to compare.
    if (!plan.mode.empty()) {
        auto mode = json_text(control_call(c, ControlMethod::get, "/configs"), "mode");
        if (!mode || !same_mode(*mode, plan.mode)) return false;
    }
    // Done last, so connections are cut only once the core has confirmed the new node, and new
    // ones opened in their place go through it.
    if (plan.node != plan.old_node) close_connections_through(c, plan.old_node);
    return true;
}

}  // namespace reda::core
