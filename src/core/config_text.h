// What the host reads of a configuration text the page composed: the few
// top-level entries and the node group it acts on. The page writes block
// style with one entry per line; anything else reads as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reda::core {

// The selector group whose first member is the node in use.
inline constexpr std::string_view kNodeGroup = "节点选择";

// A YAML scalar's value: single-quoted ('' for a quote), double-quoted
// without escapes, or plain. Nothing for a form it does not read.
std::optional<std::string> yaml_scalar(std::string_view text);

struct ConfigFacts {
    std::vector<std::string> node_group;  // members of the node group, in order; empty when there is none
    bool tun = false;                     // a top-level `tun:` block with `enable: true`
    int mixed_port = 0;                   // the top-level `mixed-port:`; 0 when absent or not a number
};

ConfigFacts read_config_facts(std::string_view text);

}  // namespace reda::core
