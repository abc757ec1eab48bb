/*
 * Turns a command name and its JSON arguments into a settlement. dispatch_async finds the name in
 * a static table and then calls the handler on the caller's thread, queues it on state.accounts,
 * or starts a later handler that keeps the reply for its worker; dispatch wraps this and waits for
 * the answer. Handlers read their required arguments first and reject at the first bad one, before
 * calling the core or account code. Results become JSON through to_json and a settlement through
 * settle.
 */
#include "host/commands/command_table.h"

#include <array>
#include <functional>
#include <future>

#include "account/portal_login.h"
#include "account/subscription_fetch.h"
#include "core/delay_probe.h"
#include "core/node_commands.h"
#include "core/runtime_files.h"
#include "host/commands/arguments.h"

namespace reda::host {

Json to_json(const core::CommandResult& r) {
    Json j = Json::object();
    j["ok"] = r.ok;
    j["dry_run"] = r.dry_run;
    j["message"] = r.message;
    j["kind"] = r.kind;
    // The key is left out when there is no order, unlike the health record below, which writes
    // null for what it lacks.
    if (r.order) j["order"] = *r.order;
    return j;
}

namespace {

std::string_view state_name(core::RunState state) {
    switch (state) {
        case core::RunState::idle: return "idle";
        case core::RunState::starting: return "starting";
        case core::RunState::running: return "running";
        case core::RunState::exited: return "exited";
        case core::RunState::failed: return "failed";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new state is not named here.
    return "idle";
}

std::string_view outcome_name(core::DelayOutcome outcome) {
    switch (outcome) {
        case core::DelayOutcome::ok: return "ok";
        case core::DelayOutcome::timeout: return "timeout";
        case core::DelayOutcome::failed: return "failed";
    }
    return "failed";
}

}  // namespace

Json to_json(const core::CoreHealth& h) {
    Json j = Json::object();
    j["state"] = state_name(h.state);
    // Absent values are written as null, so the record has the same keys in every state. Both
    // branches are wrapped in Json because the conditional needs one common type.
    j["pid"] = h.pid ? Json(*h.pid) : Json(nullptr);
    j["exit_code"] = h.exit_code ? Json(*h.exit_code) : Json(nullptr);
    j["message"] = h.message;
    j["kind"] = h.kind.empty() ? Json(nullptr) : Json(h.kind);
    j["order"] = h.order;
    j["reconnecting"] = h.reconnecting;
    j["node_ok"] = h.node_ok ? Json(*h.node_ok) : Json(nullptr);
    j["node"] = h.node.empty() ? Json(nullptr) : Json(h.node);
    return j;
}

namespace {

// A result whose ok is false still resolves: the page reads the failure from the record. Only an
// Error, in the two overloads below, becomes a reject.
Settle settle(const core::CommandResult& r) { return Settle::resolve(to_json(r)); }
Settle settle(const Result<core::CommandResult>& r) { return r ? settle(*r) : Settle::reject(r.error()); }
Settle settle(const core::CoreResult<core::CommandResult>& r) {
    return r ? settle(*r) : Settle::reject(r.error().text());
}

using Handler = std::function<Settle(HostState&, const Json&, std::string_view)>;

// A command that takes one text argument.
template <class F>
Handler with_text(const char* key, F run) {
    // The key is kept as a bare pointer, so it must outlive the handler; the table passes string
    // literals. `run` is reached only with a value that was present and a string.
    return [key, run](HostState& s, const Json& args, std::string_view name) {
        auto v = read_text_arg(args, key, name);
        if (!v) return Settle::reject(v.error());
        return run(s, *v);
    };
}

// A command that answers later, from a worker of its own.
using LaterHandler = std::function<void(HostState&, const Json&, std::string_view, const Reply&)>;

Json delays_record(const std::vector<core::NodeDelay>& delays) {
    Json list = Json::array();
    for (const auto& d : delays) {
        Json j = Json::object();
        j["name"] = d.name;
        j["delay_ms"] = d.delay_ms ? Json(*d.delay_ms) : Json(nullptr);
        j["message"] = d.message;
        j["outcome"] = outcome_name(d.outcome);
        list.push_back(std::move(j));
    }
    Json record = Json::object();
    record["results"] = std::move(list);
    record["kind"] = "ok";  // each node's own outcome is in its result
    return record;
}

// measure_node_delays: answers from the measurement's worker.
void measure_delays(HostState& s, const Json& args, std::string_view name, const Reply& reply) {
    // Every argument is checked before the request is filled, in the order config, names, url,
    // timeout_ms, so with several bad ones the page hears of the first only. Each refusal replies
    // and returns, which keeps it to one reply and starts no measurement.
    core::DelayRequest request;
    auto config = read_text_arg(args, "config", name);
    if (!config) return reply(Settle::reject(config.error()));
    auto names = read_text_list_arg(args, "names", name);
    if (!names) return reply(Settle::reject(names.error()));
    auto url = read_text_arg(args, "url", name);
    if (!url) return reply(Settle::reject(url.error()));
    auto timeout = read_whole_number_arg(args, "timeout_ms", name);
    if (!timeout) return reply(Settle::reject(timeout.error()));
    request.config = std::move(*config);
    request.names = std::move(*names);
    request.url = std::move(*url);
    request.timeout_ms = *timeout;
    // The reply is captured by copy: the reference passed in may be gone by the time the worker
    // answers.
    core::measure_node_delays(s.core, std::move(request), [reply](std::vector<core::NodeDelay> delays) {
        reply(Settle::resolve(delays_record(delays)));
    });
}

// Where a command runs. The core's commands answer at once on the caller's
// thread, in the order they came; the account calls and the core's version
// run wait on the network or a program, so they take the account lane and
// answer from there, never holding up the core's commands.
enum class Lane { core, account };

// One entry of the table, filled by position: an entry that names a lane must write nullptr for
// `run_later` first. `lane` counts only when `run_later` is empty.
struct Command {
    std::string_view name;
    Handler run;
    LaterHandler run_later = nullptr;  // instead of `run`, for a long command
    Lane lane = Lane::core;
};

const std::vector<Command>& command_table() {
    // Static, so that entries keep their address for the life of the program: a queued account
    // call holds a reference to its entry.
    static const std::vector<Command> table = {
        {"start_core",
         [](HostState& s, const Json& args, std::string_view name) {
             auto config = read_text_arg(args, "config", name);
             if (!config) return Settle::reject(config.error());
             // Optional: what the running core's node is asked to fetch when
             // the host checks that it still answers.
             std::string probe;
             // A missing or non-text probeUrl is not refused; the probe just stays empty. The
             // contains test has to come first, since [] on a const object requires the key to
             // exist.
             if (args.is_object() && args.contains("probeUrl") && args["probeUrl"].is_string())
                 probe = args["probeUrl"].get<std::string>();
             return settle(s.core->start(*config, probe));
         }},
        {"stop_core", [](HostState& s, const Json&, std::string_view) { return settle(s.core->stop()); }},
        {"apply_config",
         with_text("config", [](HostState&, const std::string& c) { return settle(core::apply_config(c)); })},
        {"select_proxy_node",
         with_text("name", [](HostState&, const std::string& n) { return settle(core::select_proxy_node(n)); })},
        {"test_proxy_node",
         with_text("name", [](HostState&, const std::string& n) { return settle(core::test_proxy_node(n)); })},
        {"core_status", [](HostState&, const Json&, std::string_view) { return settle(core::core_status()); },
         nullptr, Lane::account},
        {"core_health",
         [](HostState& s, const Json&, std::string_view) { return Settle::resolve(to_json(s.core->health())); }},
        {"customer_portal_login",
         [](HostState&, const Json& args, std::string_view name) {
             auto base = read_text_arg(args, "baseUrl", name);
             if (!base) return Settle::reject(base.error());
             auto user = read_text_arg(args, "account", name);
             if (!user) return Settle::reject(user.error());
             auto password = read_text_arg(args, "password", name);
             if (!password) return Settle::reject(password.error());
             auto r = account::customer_portal_login(*base, *user, *password);
             return r ? Settle::resolve(account::to_json(*r)) : Settle::reject(r.error().text());
         },
         nullptr, Lane::account},
        {"fetch_subscription", with_text("url",
                                         [](HostState&, const std::string& url) {
                                             auto r = account::fetch_subscription(url);
                                             return r ? Settle::resolve(account::to_json(std::move(*r)))
                                                      : Settle::reject(r.error().text());
                                         }),
         nullptr, Lane::account},
        {"measure_node_delays", nullptr, measure_delays},
    };
    return table;
}

}  // namespace

void dispatch_async(HostState& state, std::string_view command, const Json& args, Reply reply) {
    for (const auto& c : command_table()) {
        if (c.name != command) continue;
        // Tested before `run`, which is empty for such a command; calling an empty function would
        // throw.
        if (c.run_later) return c.run_later(state, args, command, reply);
        if (c.lane == Lane::account) {
            // Runs after this call may have returned, so the arguments, name and reply are copied;
            // the name arrives as a view and needs a string of its own. The state is held by
            // reference and must outlive the queued calls.
            auto call = [&state, &c, args, name = std::string(command), reply] { reply(c.run(state, args, name)); };
            // The job took a copy of the reply, so the one here can still answer when the lane
            // refuses the job. Without this the caller would wait for an answer that never comes.
            if (!state.accounts.submit(std::move(call))) reply(Settle::reject("the host is shutting down"));
            return;
        }
        return reply(c.run(state, args, command));
    }
    reply(Settle::reject("command " + std::string(command) + " not found"));
}

Settle dispatch(HostState& state, std::string_view command, const Json& args) {
    // Shared because a promise can only be moved, while the reply holding it is copied on the way
    // to a lane or worker. A second reply would make set_value throw.
    auto settled = std::make_shared<std::promise<Settle>>();
    auto answer = settled->get_future();
    dispatch_async(state, command, args, [settled](Settle s) { settled->set_value(std::move(s)); });
    // Blocks the calling thread until the reply is made, even for a command on the account lane or
    // with its own worker.
    return answer.get();
}

}  // namespace reda::host
