// reda-bridge: the host's command layer without a window. One JSON call per
// line on stdin, {"command": "...", "args": {...}}; one answer per line on
// stdout, {"resolve": record} or {"reject": "text"}. Answers come in the
// order of the calls, except that a long command (measure_node_delays) and
// the account calls and core_status (on the account lane) answer when they
// are done while later calls go on; a call that carries an "id" gets it back
// in its answer, {"id": ..., "resolve": ...}. The line {"listen": true} asks
// for the core's state changes as lines of their own, {"event": "core_health",
// "record": {...}}, starting with the state now. At end of input the exit
// sequence runs twice, as it does when the window closes, answers still being
// worked on are waited for a short while, and every thread is joined.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "core/run_record.h"
#include "host/commands/command_table.h"
#include "host/commands/json_writer.h"

namespace {

using reda::host::Json;
using reda::host::Settle;

// Answers leave one whole line at a time, from whichever thread settles.
class Output {
public:
    void event(std::string_view name, const Json& record) {
        std::lock_guard lock(m_);
        std::ostream& out = std::cout;
        auto put = [&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); };
        out << "{\"event\":";
        reda::host::write_json(Json(std::string(name)), put);
        out << ",\"record\":";
        reda::host::write_json(record, put);
        out << "}\n" << std::flush;
    }

    void write(const Json& id, const Settle& s) {
        std::lock_guard lock(m_);
        std::ostream& out = std::cout;
        out << '{';
        // Streamed rather than built first: a subscription can be large.
        auto put = [&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); };
        if (!id.is_null()) {
            out << "\"id\":";
            reda::host::write_json(id, put);
            out << ',';
        }
        out << (s.resolved ? "\"resolve\":" : "\"reject\":");
        reda::host::write_json(s.value, put);
        out << "}\n" << std::flush;
    }

    void started() {
        std::lock_guard lock(m_);
        ++pending_;
    }
    void finished() {
        std::lock_guard lock(m_);
        --pending_;
        idle_.notify_all();
    }
    void wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        idle_.wait_for(lock, limit, [&] { return pending_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable idle_;
    int pending_ = 0;
};

void serve(reda::host::HostState& state, Output& output) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json call = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (call.is_discarded()) {
            output.write(nullptr, Settle::reject("invalid call: not a JSON value"));
            continue;
        }
        if (call.is_object() && call.contains("listen") && !call.contains("command")) {
            if (call["listen"] == true)
                state.core->observe([&output](const reda::core::CoreHealth& h) {
                    output.event("core_health", reda::host::to_json(h));
                });
            else
                state.core->observe(nullptr);
            continue;
        }
        const Json id = call.is_object() && call.contains("id") ? call["id"] : Json(nullptr);
        if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
            output.write(id, Settle::reject("invalid call: expected {\"command\": \"...\", \"args\": {...}}"));
            continue;
        }
        const Json args = call.contains("args") ? call["args"] : Json::object();
        output.started();
        reda::host::dispatch_async(state, call["command"].get<std::string>(), args, [id, &output](Settle s) {
            output.write(id, s);
            output.finished();
        });
    }
    reda::host::run_exit_sequence(state);  // the exit request
    reda::host::run_exit_sequence(state);  // the final exit
    output.wait_idle(std::chrono::seconds(2));
    state.core->observe(nullptr);
}

}  // namespace

int main() {
    // A core left running by an earlier host that was killed outright.
    reda::core::end_leftover_core();
    std::ios::sync_with_stdio(false);
    // Outlives the host state: answers may still come while it ends.
    Output output;
    {
        reda::host::HostState state;
        serve(state, output);
    }
    std::cout.flush();
    return 0;
}
