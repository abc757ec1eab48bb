#include "core/supervisor.h"

#include "core/config_text.h"
#include "core/control_lock.h"
#include "core/core_error.h"
#include "core/core_worker.h"
#include "core/geodata.h"
#include "core/installation.h"
#include "core/locator.h"
#include "core/own_core.h"
#include "core/run_record.h"
#include "core/run_refusal.h"
#include "core/runtime_files.h"
#include "core/steering.h"
#include "core/system_proxy.h"

namespace reda::core {
namespace {

constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;
// How long a started core has to show that it routes. The pinned core routes
// about 65 ms after its start here; a first start on Windows installs its TUN
// driver, which can take seconds. A core still not up after this is stuck
// (or waiting for something it will not get) and is ended.
constexpr auto kConfirmLimit = std::chrono::seconds(15);
// A control port taken between choosing it and the core listening there is
// chosen again, a few times.
constexpr int kControllerTries = 3;

std::string loopback_address(int port) { return "127.0.0.1:" + std::to_string(port); }

// Why a confirmation failed, with the core's own line. A TUN device that
// is busy or exists already is held by another connection.
CoreError failure_of(const Confirmation& c) {
    switch (c.outcome) {
        case Confirmed::tun_failed: {
            const bool held = c.line.find("busy") != std::string::npos || c.line.find("exists") != std::string::npos;
            return {.kind = held ? CoreErrorKind::tun_held : CoreErrorKind::tun_failed, .detail = c.line};
        }
        case Confirmed::controller_taken: return {.kind = CoreErrorKind::controller_unavailable, .detail = c.line};
        default: return {.kind = CoreErrorKind::not_confirmed, .detail = c.line};
    }
}

CoreError file_error(const std::string& system_text) { return {.kind = CoreErrorKind::file, .detail = system_text}; }

}  // namespace

// What a start asks its worker to do.
struct Supervisor::StartOrder {
    std::uint64_t ticket = 0;
    std::string program;
    std::string text;    // the page's configuration
    std::string secret;  // drawn for this start
    int port = 0;        // its control port, chosen when the command came
    platform::Path config_file;
    platform::Path log;
    std::vector<platform::EnvVar> env;
};

CoreResult<CommandResult> Supervisor::start(std::string_view config) {
    // 1. Write the text at once, with a fresh secret and a control port of the
    //    host's choosing: a text that cannot be written is refused first.
    auto secret = new_control_secret();
    if (!secret) return file_error(secret.error());
    auto port = platform::free_loopback_port();
    if (!port) return file_error(port.error());
    auto config_file = write_config(locked_config(config, *secret, loopback_address(*port)));
    if (!config_file) return file_error(config_file.error());
    // 2. Find the core.
    auto core = find_core();
    if (!core) {
        return CommandResult{.ok = true,
                             .dry_run = true,
                             .message = CoreError{CoreErrorKind::not_found}.text() + "，已保存配置：" +
                                        platform::path_to_utf8(*config_file)};
    }
    auto log = log_path();
    if (!log) return file_error(log.error());
    // 3. Refuse at once what cannot work: geodata the rules need and that is
    //    nowhere (the core would try to download it, wait and exit), or a
    //    core this user may not run (with what to do about it).
    auto home = prepare_core_home_for(*core);
    if (!home) return CommandResult{.ok = false, .dry_run = true, .message = home.error().text()};
    if (auto refusal = run_refusal(*core))
        return CommandResult{.ok = false, .dry_run = true, .message = refusal->text()};
    // 4. The rest in its turn, on a worker.
    StartOrder order{slot_.draw_ticket(ChildSlot::Intent::start),
                     *core,
                     std::string(config),
                     std::move(*secret),
                     *port,
                     *config_file,
                     *log,
                     {{std::string(kCoreHomeVariable), platform::path_to_utf8(*home)}}};
    hand_to_worker(
        [self = shared_from_this(), order = std::move(order)] {
            self->slot_.serve(order.ticket, [&](ChildSlot::Child& child) { self->run_start(order, child); });
        },
        kWorkerStack);
    return CommandResult{.ok = true, .dry_run = false, .message = "TUN 模式正在后台启动"};
}

// A start's turn: skip it when a later start or stop replaces it, steer the
// running core when only node and mode change, else replace the core.
void Supervisor::run_start(const StartOrder& order, ChildSlot::Child& child) {
    if (slot_.superseded(order.ticket)) return;
    if (child && !slot_.closed() && steer_running(order.text)) return;
    end_core(child);
    if (slot_.closed()) return;  // the host is exiting: nothing starts any more
    launch_and_confirm(order, child);
}

// With a confirmed core of ours running and a text that differs from its own
// only in node and mode: the core is steered through its control interface,
// and the file takes the new text (with the running core's secret and
// address) so that a later start routes the same way. False when a fresh
// start is needed, the control interface's failure included.
bool Supervisor::steer_running(const std::string& text) {
    if (!run_.routing()) return false;
    auto own = run_.own_core();
    if (!own) return false;
    auto plan = steer_plan(run_.config(), text);
    if (!plan) return false;
    if (!answers_as_own(*own)) return false;  // only ever the core this host started
    if (!steer(own->controller, *plan)) return false;
    if (auto path = config_path())
        (void)platform::write_file(*path, locked_config(text, own->controller.secret, own->controller.address));
    run_.steered(text);
    return true;
}

// Start the core, confirm it, record it as running; end it with the reason
// when it cannot route, and choose another control port when something else
// took the chosen one first.
void Supervisor::launch_and_confirm(const StartOrder& order, ChildSlot::Child& child) {
    const ConfigFacts facts = read_config_facts(order.text);
    int port = order.port;
    for (int attempt = 1;; ++attempt) {
        const OwnCore own{{loopback_address(port), order.secret}, facts.node_group, facts.tun, facts.mixed_port};
        // Written again: a core steered meanwhile may have left its text there.
        auto written =
            platform::write_file(order.config_file, locked_config(order.text, order.secret, own.controller.address));
        if (!written) return run_.failed(file_error(written.error()));
        const RunLog log{order.log, platform::file_size(order.log).value_or(0)};
        auto started = platform::start_with_log(order.program, {"-f", platform::path_to_utf8(order.config_file)},
                                                order.log, order.env, shipped_program_dirs());
        if (!started) return run_.failed({.kind = CoreErrorKind::start, .detail = started.error()});
        run_.started(*started, log, own, order.text);
        child = std::move(*started);

        const auto gone = [&] { return !run_.alive(); };
        const auto stopped = [&] { return slot_.stop_asked_after(order.ticket); };
        const Confirmation c = confirm_own_core(own, log, kConfirmLimit, gone, stopped);
        switch (c.outcome) {
            case Confirmed::yes: {
                // Recorded only once it routes: a start that fails (beside
                // another instance's core) never touches that core's record.
                auto executable = platform::find_program(order.program);
                write_run_record(child->id(), executable ? platform::path_to_utf8(*executable) : order.program);
                return run_.confirmed(c.note);
            }
            // The stop asked for ends this core; a core that ended is reported
            // as it ended, with its last words.
            case Confirmed::interrupted:
            case Confirmed::core_ended: return;
            case Confirmed::controller_taken:
                if (attempt < kControllerTries) {
                    end_core(child);
                    if (auto next = platform::free_loopback_port()) {
                        port = *next;
                        continue;
                    }
                }
                [[fallthrough]];
            default: end_core(child); return run_.failed(failure_of(c));
        }
    }
}

// Ends and removes the held core, if any, and records the run as ended by
// us. The record goes first: the watch must be gone before the child is
// reaped, and a core we end is never one that ended on its own.
void Supervisor::end_core(ChildSlot::Child& child) {
    run_.ended_by_us();
    if (!child) return;
    platform::Process p = std::move(*child);
    child.reset();
    const auto pid = p.id();
    p.end();
    remove_run_record(pid);
}

// The stop sequence: the system proxy off (outside the turn, its result
// ignored: the core is ended whatever it says), then the core in its turn.
void Supervisor::end_in_turn(std::uint64_t ticket, bool for_good) {
    (void)reset_system_proxy();
    slot_.serve(ticket, [&](ChildSlot::Child& child) {
        end_core(child);
        if (for_good) slot_.close();
    });
}

CommandResult Supervisor::stop() {
    const auto ticket = slot_.draw_ticket(ChildSlot::Intent::stop);
    hand_to_worker([self = shared_from_this(), ticket] { self->end_in_turn(ticket, false); }, kWorkerStack);
    return CommandResult{.ok = true, .dry_run = false, .message = "代理正在后台停止"};
}

void Supervisor::stop_for_exit() { end_in_turn(slot_.draw_ticket(ChildSlot::Intent::stop), true); }

void Supervisor::in_turn(const std::function<void()>& job) {
    slot_.serve(slot_.draw_ticket(), [&](ChildSlot::Child&) { job(); });
}

std::optional<OwnCore> Supervisor::routing_core() { return run_.own_core(); }

CoreHealth Supervisor::health() {
    // A start or stop asked for and not yet done counts as done: the page
    // hears "starting" or "idle" at once.
    switch (slot_.pending_intent()) {
        case ChildSlot::Intent::start:
            return CoreHealth{RunState::starting, std::nullopt, std::nullopt, "内核正在启动"};
        case ChildSlot::Intent::stop: return CoreHealth{RunState::idle, std::nullopt, std::nullopt, "内核未运行"};
        case ChildSlot::Intent::none: break;
    }
    const CoreRun run = run_.now();
    CoreHealth h;
    h.state = run.state;
    switch (run.state) {
        case RunState::idle: h.message = "内核未运行"; break;
        case RunState::starting: h.message = "内核正在启动"; break;
        case RunState::running:
            h.pid = run.pid;
            h.message = run.note.empty() ? "内核运行中" : "内核运行中；" + run.note;
            break;
        case RunState::exited: {
            h.pid = run.pid;
            const auto ended = run.ended.value_or(platform::ExitStatus{});
            if (!ended.by_signal) h.exit_code = ended.code;
            h.message = std::string("内核已退出（") + (ended.by_signal ? "信号 " : "退出码 ") +
                        std::to_string(ended.code) + "）";
            if (!run.last_line.empty()) h.message += "：" + run.last_line;
            break;
        }
        case RunState::failed: h.message = "内核启动失败：" + (run.error ? run.error->text() : std::string()); break;
    }
    return h;
}

}  // namespace reda::core
