#include "core/config_text.h"

#include <charconv>

#include "common/text.h"

namespace reda::core {

std::optional<std::string> yaml_scalar(std::string_view t) {
    t = trim(t);
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
        std::string out;
        for (std::size_t i = 1; i + 1 < t.size(); ++i) {
            out += t[i];
            if (t[i] == '\'') {
                if (t[i + 1] != '\'' || i + 2 >= t.size()) return std::nullopt;
                ++i;
            }
        }
        return out;
    }
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        if (t.find('\\') != std::string_view::npos) return std::nullopt;
        return std::string(t.substr(1, t.size() - 2));
    }
    if (t.empty() || t.front() == '\'' || t.front() == '"' || t.front() == '[' || t.front() == '{') return std::nullopt;
    if (t.find(" #") != std::string_view::npos) return std::nullopt;
    return std::string(t);
}

ConfigFacts read_config_facts(std::string_view text) {
    ConfigFacts facts;
    std::string top;                        // the top-level key the line belongs to
    std::string group;                      // the group entry the line is in, under proxy-groups
    std::optional<std::size_t> members_at;  // indent of the node group's `proxies:` key while its items are read
    std::optional<std::size_t> tun_indent;  // indent of the tun block's own keys
    for (std::size_t at = 0; at <= text.size();) {
        const auto lf = text.find('\n', at);
        std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        at = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos || line[indent] == '#') continue;
        const std::string_view body = line.substr(indent);
        if (indent == 0) {
            members_at.reset();
            tun_indent.reset();
            top = std::string(body.substr(0, body.find(':')));
            if (body.rfind("mixed-port:", 0) == 0) {
                auto value = yaml_scalar(body.substr(11));
                int port = 0;
                if (value && std::from_chars(value->data(), value->data() + value->size(), port).ec == std::errc())
                    facts.mixed_port = port;
            }
            continue;
        }
        if (top == "tun") {
            if (!tun_indent) tun_indent = indent;
            if (indent == *tun_indent && body.rfind("enable:", 0) == 0)
                facts.tun = yaml_scalar(body.substr(7)) == "true";
            continue;
        }
        if (top != "proxy-groups") continue;
        if (members_at) {
            if (indent > *members_at && body.rfind("- ", 0) == 0) {
                if (auto value = yaml_scalar(body.substr(2))) facts.node_group.push_back(*value);
                continue;
            }
            members_at.reset();
        }
        if (body.rfind("- name:", 0) == 0) {
            group = yaml_scalar(body.substr(7)).value_or("");
        } else if (group == kNodeGroup && facts.node_group.empty() && body.rfind("proxies:", 0) == 0 &&
                   trim(body.substr(8)).empty()) {
            members_at = indent;
        }
    }
    return facts;
}

}  // namespace reda::core
