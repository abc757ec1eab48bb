// reda-bridge: the host's command layer without a window. One JSON call per
// line on stdin, {"command": "...", "args": {...}}; one answer per line on
// stdout, {"resolve": record} or {"reject": "text"}, in order. At end of input
// the exit sequence runs twice, as it does when the window closes.
#include <iostream>
#include <string>

#include "core/run_record.h"
#include "host/commands/command_table.h"
#include "host/commands/json_text.h"

namespace {

using reda::host::Json;

// Writes {"resolve": record} or {"reject": "text"} as one line, streaming the
// value rather than building the whole line first (a subscription can be large).
void write_answer(std::ostream& out, const reda::host::Settle& s) {
    out << (s.resolved ? "{\"resolve\":" : "{\"reject\":");
    reda::host::write_json(
        s.value, [&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
    out << "}\n" << std::flush;
}

reda::host::Settle run_line(reda::host::HostState& state, const std::string& line) {
    Json call = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (call.is_discarded()) return reda::host::Settle::reject("invalid call: not a JSON value");
    if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
        return reda::host::Settle::reject("invalid call: expected {\"command\": \"...\", \"args\": {...}}");
    }
    const Json args = call.contains("args") ? call["args"] : Json::object();
    return reda::host::dispatch(state, call["command"].get<std::string>(), args);
}

}  // namespace

int main() {
    // A core left running by an earlier host that was killed outright.
    reda::core::end_leftover_core();
    std::ios::sync_with_stdio(false);
    reda::host::HostState state;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        write_answer(std::cout, run_line(state, line));
    }
    reda::host::run_exit_sequence(state);  // the exit request
    reda::host::run_exit_sequence(state);  // the final exit
    return 0;
}
