// The one reader of the page's configuration text: what the host reads of
// it in the forms the page writes, and nothing it cannot read for sure.
#include "core/config_text.h"

#include <gtest/gtest.h>

using reda::core::read_config_facts;

// Whatever cannot be read in an expected form leaves its fact at the empty value: no group
// members, TUN off, port 0. The reader does not report an error, so callers cannot tell "absent"
// from "unreadable".
TEST(ConfigText, FactsTheHostActsOn) {
    // In single-quoted YAML a doubled quote stands for one, so 'O''Neil' reads as O'Neil. The
    // GLOBAL group comes second to show that its member is not added to the node group.
    const std::string groups =
        "proxy-groups:\n  - name: 节点选择\n    type: select\n    proxies:\n      - 'O''Neil'\n      - DIRECT\n"
        "  - name: GLOBAL\n    proxies:\n      - 节点选择\n";
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> group;
        bool tun;
        // 0 means that no port was read, as for "seven"; the quoted '7891' still counts as a
        // number.
        int mixed;
    } cases[] = {
        {"the page's form",
         "mixed-port: 7890\ntun:\n  enable: true\n  stack: gvisor\n\n" + groups,
         {"O'Neil", "DIRECT"},
         true,
         7890},
        {"line ends with CR", "mixed-port: '7891'\r\ntun:\r\n  enable: true\r\n", {}, true, 7891},
        {"TUN switched off, a nested enable ignored", "tun:\n  enable: false\n  x:\n    enable: true\n", {}, false, 0},
        {"a top-level enable is not the TUN's", "tun:\nenable: true\n", {}, false, 0},
        {"a flow list is not read", "proxy-groups:\n  - name: 节点选择\n    proxies: [a, b]\n", {}, false, 0},
        {"an unreadable member", "proxy-groups:\n  - name: 节点选择\n    proxies:\n      - 'a\n", {}, false, 0},
        {"no number", "mixed-port: seven\n", {}, false, 0},
    };
    for (const auto& c : cases) {
        const auto facts = read_config_facts(c.text);
        EXPECT_EQ(facts.node_group, c.group) << c.what;
        EXPECT_EQ(facts.tun, c.tun) << c.what;
        EXPECT_EQ(facts.mixed_port, c.mixed) << c.what;
    }
}

// Joining the entries must give back the input exactly, including the CR, the blank line and the
// missing final line end. Text before the first key gets the empty key. The unindented "-
// MATCH,DIRECT" stays with rules, and the indented note opens no entry.
TEST(ConfigText, TopLevelEntriesKeepEveryByte) {
    const std::string text = "# head\nmode: rule\r\nrules:\n- MATCH,DIRECT\n\n  # note\ndns:\n  enable: true";
    const auto entries = reda::core::top_level_entries(text);
    std::string joined;
    std::vector<std::string> keys;
    for (const auto& e : entries) {
        joined += e.text;
        keys.push_back(e.key);
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(keys, (std::vector<std::string>{"", "mode", "rules", "dns"}));
}
