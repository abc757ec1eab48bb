/*
 * Cuts configuration text into top-level entries by how each line begins, without a full YAML
 * parser, and reads a few settings out of them. read_config_facts picks entries by key,
 * proxy_groups reads the group list line by line, and yaml_scalar decodes the values for both.
 * Entry texts are views into the caller's text, which has to outlive them. A name or member that
 * yaml_scalar refuses voids the whole group list, but the other facts are still returned.
 */
#include "core/config_text.h"

#include <charconv>

#include "common/text.h"

namespace reda::core {
namespace {

// The text's lines, each with its line end.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lf = text.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        f(text.substr(at, end - at));
        at = end;
    }
}

// A line without its line end (LF or CRLF).
std::string_view bare(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Lines that belong to the entry above them.
bool continues_entry(std::string_view line) {
    // List items at column 0 count too, so an unindented list stays with its key.
    return line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '#' || line == "-" ||
           line.rfind("- ", 0) == 0;
}

// The value of an entry whose key line is `key: value`.
std::string_view inline_value(const TopEntry& e) {
    std::string_view first = bare(e.text.substr(0, e.text.find('\n')));
    const auto colon = first.find(':');
    return colon == std::string_view::npos ? std::string_view() : first.substr(colon + 1);
}

}  // namespace

std::optional<std::string> yaml_scalar(std::string_view t) {
    t = trim(t);
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
        std::string out;
        for (std::size_t i = 1; i + 1 < t.size(); ++i) {
            out += t[i];
            if (t[i] == '\'') {
                // A quote inside must be doubled, and the second of the pair must not be the
                // closing one: 'it''s' gives it's, while 'a'' (size 4) has its pair at i = 2,
                // where i + 2 >= 4, and is refused.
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
    // A trailing comment is not cut off: `7890 # local` is refused as a whole.
    if (t.find(" #") != std::string_view::npos) return std::nullopt;
    return std::string(t);
}

std::vector<TopEntry> top_level_entries(std::string_view text) {
    std::vector<TopEntry> entries;
    std::size_t start = 0;
    std::size_t at = 0;
    std::string key;
    for_each_line(text, [&](std::string_view line) {
        const std::string_view b = bare(line);
        if (!continues_entry(b)) {
            // Closes the entry before this key. Lines ahead of the first key come out under an
            // empty key; when the text opens with a key, at and start are both 0 and nothing is
            // added.
            if (at > start || !key.empty()) entries.push_back({key, text.substr(start, at - start)});
            start = at;
            key = std::string(trim(b.substr(0, b.find(':'))));
        }
        at += line.size();
    });
    if (at > start || !key.empty()) entries.push_back({key, text.substr(start, at - start)});
    return entries;
}

std::optional<std::vector<GroupEntry>> proxy_groups(std::string_view entry_text) {
    std::vector<GroupEntry> groups;
    std::optional<std::size_t> item_indent;  // indent of the group items' dashes
    std::optional<std::size_t> members_key;  // indent of the `proxies:` key whose items are being read
    constexpr std::size_t kUnseen = std::string_view::npos;
    std::size_t member_indent = kUnseen;  // indent of those items, once the first is seen
    bool ok = true;
    bool first_line = true;
    for_each_line(entry_text, [&](std::string_view line) {
        if (!ok) return;
        if (first_line) {  // the `proxy-groups:` key itself
            first_line = false;
            return;
        }
        const std::string_view b = bare(line);
        const auto indent = b.find_first_not_of(' ');
        const bool blank = indent == std::string_view::npos || b[indent] == '#';
        const std::string_view body = blank ? std::string_view() : b.substr(indent);
        // A member is a dash deeper than its `proxies:` key and level with the first member. With
        // the key at indent 4, `- A` at 6 is a member, and a dash at 2 fails the test and goes on
        // to the check for a new group.
        if (members_key && !blank && indent > *members_key && body.rfind("- ", 0) == 0 &&
            (member_indent == kUnseen || indent == member_indent)) {
            auto value = yaml_scalar(body.substr(2));
            if (!value) {
                ok = false;
                return;
            }
            member_indent = indent;
            groups.back().members->push_back(*value);
            return;
        }
        // Any other line ends the member list, and the next list sets its own indent.
        members_key.reset();
        member_indent = kUnseen;
        // The first dash fixes the indent of the group items; later dashes at another indent stay
        // in the current group's rest.
        if (!blank && body.rfind("- ", 0) == 0 && (!item_indent || indent == *item_indent)) {
            item_indent = indent;
            groups.emplace_back();
            const auto after = body.substr(2);
            if (after.rfind("name:", 0) == 0) {
                auto name = yaml_scalar(after.substr(5));
                if (!name) {
                    ok = false;
                    return;
                }
                groups.back().name = *name;
            }
            groups.back().rest.append(line);
            return;
        }
        if (groups.empty()) {
            ok = false;  // lines before the first item: not a list the page writes
            return;
        }
        GroupEntry& g = groups.back();
        if (!blank && body.rfind("name:", 0) == 0) {
            auto name = yaml_scalar(body.substr(5));
            if (!name) {
                ok = false;
                return;
            }
            g.name = *name;
        } else if (!blank && body.rfind("proxies:", 0) == 0 && trim(body.substr(8)).empty()) {
            // Only a key with nothing after it opens a block list: `proxies: [a, b]` leaves
            // members unset and is kept in rest. A list opened without items is empty, not unset.
            members_key = indent;
            g.members.emplace();
        }
        g.rest.append(line);
    });
    if (!ok) return std::nullopt;
    return groups;
}

ConfigFacts read_config_facts(std::string_view text) {
    ConfigFacts facts;
    for (const auto& e : top_level_entries(text)) {
        if (e.key == "mixed-port") {
            auto value = yaml_scalar(inline_value(e));
            int port = 0;
            if (value && std::from_chars(value->data(), value->data() + value->size(), port).ec == std::errc())
                facts.mixed_port = port;
        } else if (e.key == "tun") {
            std::optional<std::size_t> own_indent;  // the indent of the block's own keys
            // Skips the `tun:` line. If that line has no line end, npos + 1 wraps to 0 and the
            // line itself is read, which is harmless because it does not begin with `enable:`.
            for_each_line(e.text.substr(e.text.find('\n') + 1), [&](std::string_view line) {
                const std::string_view b = bare(line);
                const auto indent = b.find_first_not_of(' ');
                if (indent == std::string_view::npos || b[indent] == '#') return;
                // The first key sets the level, so an `enable:` nested deeper under another key
                // does not count.
                if (!own_indent) own_indent = indent;
                if (indent == *own_indent && b.substr(indent).rfind("enable:", 0) == 0)
                    facts.tun = yaml_scalar(b.substr(indent + 7)) == "true";
            });
        } else if (e.key == "proxy-groups") {
            if (auto groups = proxy_groups(e.text)) {
                // Of several groups with this name, the first that has members is used.
                for (const auto& g : *groups)
                    if (g.name == kNodeGroup && g.members && facts.node_group.empty()) facts.node_group = *g.members;
            }
        }
    }
    return facts;
}

}  // namespace reda::core
