// The one reader of the configuration text the page composes, for what the
// host acts on: the top-level entries (the host replaces a few of them), the
// `mode:` value, the local proxy port, the TUN switch and the selector
// groups, above all the node group. The page writes block style with one
// entry per line; a form it does not write reads as unknown, and the caller
// then does the safe thing (a fresh start, no confirmation by group).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reda::core {

// The selector group whose first member is the node in use.
inline constexpr std::string_view kNodeGroup = "节点选择";
// The group the core routes through in global mode.
inline constexpr std::string_view kGlobalGroup = "GLOBAL";

// A YAML scalar's value: single-quoted ('' for a quote), double-quoted
// without escapes, or plain. Nothing for a form it does not read.
std::optional<std::string> yaml_scalar(std::string_view text);

// One top-level entry: its key (empty for what comes before the first key)
// and its text, line ends included: the key's line and every line that
// belongs to it (indented, empty or comment lines, and list items written at
// the key's own indentation).
struct TopEntry {
    std::string key;
    std::string_view text;
};
std::vector<TopEntry> top_level_entries(std::string_view text);

// One item of the `proxy-groups:` entry. `members` are its `proxies:` list
// in order, when written as a block list; `rest` is every other line of the
// item, line ends included, in order.
struct GroupEntry {
    std::string name;
    std::optional<std::vector<std::string>> members;  // nothing for a flow list or none
    std::string rest;
};
// Nothing when a name or member is written in a form this reader does not read.
std::optional<std::vector<GroupEntry>> proxy_groups(std::string_view entry_text);

struct ConfigFacts {
    std::vector<std::string> node_group;  // members of the node group, in order; empty when there is none
    bool tun = false;                     // a top-level `tun:` block with `enable: true`
    int mixed_port = 0;                   // the top-level `mixed-port:`; 0 when absent or not a number
};
ConfigFacts read_config_facts(std::string_view text);

}  // namespace reda::core
