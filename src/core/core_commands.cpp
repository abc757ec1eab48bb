#include "core/core_commands.h"

#include "core/config_text.h"
#include "core/control_lock.h"
#include "core/core_error.h"
#include "core/core_output.h"
#include "core/core_worker.h"
#include "core/geodata.h"
#include "core/installation.h"
#include "core/locator.h"
#include "core/own_core.h"
#include "core/run_record.h"
#include "core/run_refusal.h"
#include "core/runtime_files.h"
#include "core/steering.h"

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

// With a confirmed core of ours running and a text that differs from its own
// only in node and mode: the core is steered through its control interface,
// and the file takes the new text (with the running core's secret and
// address) so that a later start routes the same way. False when a fresh
// start is needed, the control interface's failure included. Run by a job,
// with the slot's lock held.
bool steered(ChildSlot& slot, const std::string& text) {
    if (!slot.held_core_runs()) return false;
    auto own = slot.running_core();
    if (!own) return false;
    auto plan = steer_plan(slot.running_config(), text);
    if (!plan) return false;
    // Only ever steer the core this host started.
    if (!answers_as_own(*own)) return false;
    if (!steer(own->controller, *plan)) return false;
    auto path = config_path();
    if (path) (void)platform::write_file(*path, locked_config(text, own->controller.secret, own->controller.address));
    slot.record_steered(text);
    return true;
}

std::string loopback_address(int port) { return "127.0.0.1:" + std::to_string(port); }

// What a failed confirmation tells the user.
std::string failure_text(const Confirmation& c) {
    switch (c.outcome) {
        case Confirmed::tun_failed: {
            const bool held = c.line.find("busy") != std::string::npos || c.line.find("exists") != std::string::npos;
            return to_text(held ? CoreError::tun_held : CoreError::tun_failed, c.line);
        }
        case Confirmed::controller_taken: return to_text(CoreError::controller_unavailable, c.line);
        default: return to_text(CoreError::not_confirmed, c.line);
    }
}

// The start job's own part, with the slot's lock held and the previous core
// ended: start the core, confirm it, and choose another control port when
// something else took the chosen one first.
void start_and_confirm(ChildSlot& slot, std::uint64_t ticket, ChildSlot::Child& child, const std::string& program,
                       const std::string& text, const std::string& secret, int port, const platform::Path& config_file,
                       const platform::Path& log, const std::vector<platform::EnvVar>& env) {
    const ConfigFacts facts = read_config_facts(text);
    for (int attempt = 1;; ++attempt) {
        OwnCore own{{loopback_address(port), secret}, facts.node_group, facts.tun, facts.mixed_port};
        // Written again: a core steered meanwhile may have left its text there.
        if (auto written = platform::write_file(config_file, locked_config(text, secret, own.controller.address));
            !written) {
            slot.record_failed(written.error());
            return;
        }
        const auto offset = platform::file_size(log).value_or(0);
        auto started = platform::start_with_log(program, {"-f", platform::path_to_utf8(config_file)}, log, env,
                                                shipped_program_dirs());
        if (!started) {
            slot.record_failed(started.error());
            return;
        }
        slot.record_started(*started, log, offset, own, text);
        child = std::move(*started);

        const auto gone = [&] { return !slot.held_core_alive(); };
        const auto stopped = [&] { return slot.stop_asked_after(ticket); };
        const Confirmation c = confirm_own_core(own, {log, offset}, kConfirmLimit, gone, stopped);
        switch (c.outcome) {
            case Confirmed::yes: {
                // Recorded only once it routes: a start that fails (beside
                // another instance's core) never touches that core's record.
                auto executable = platform::find_program(program);
                write_run_record(child->id(), executable ? platform::path_to_utf8(*executable) : program);
                slot.record_running(c.note);
                return;
            }
            // The stop asked for ends this core; a core that ended is reported
            // as it ended, with its last words.
            case Confirmed::interrupted:
            case Confirmed::core_ended: return;
            case Confirmed::controller_taken:
                if (attempt < kControllerTries) {
                    kill_child(slot, child);
                    if (auto next = platform::free_loopback_port()) {
                        port = *next;
                        continue;
                    }
                }
                [[fallthrough]];
            default:
                kill_child(slot, child);
                slot.record_failed(failure_text(c));
                return;
        }
    }
}

}  // namespace

Result<CommandResult> start_core(const std::shared_ptr<ChildSlot>& slot, std::string_view config) {
    // The file is written at once with a fresh secret and a control port of
    // the host's choosing: a text that cannot be written is refused before
    // anything else happens.
    auto secret = new_control_secret();
    if (!secret) return Error{secret.error()};
    auto port = platform::free_loopback_port();
    if (!port) return Error{port.error()};
    auto config_file = write_config(locked_config(config, *secret, loopback_address(*port)));
    if (!config_file) return Error{config_file.error()};
    auto core = find_core();
    if (!core) {
        return CommandResult{
            .ok = true,
            .dry_run = true,
            .message = to_text(CoreError::not_found) + "，已保存配置：" + platform::path_to_utf8(*config_file)};
    }
    auto log = log_path();
    if (!log) return Error{log.error()};
    // Refused at once when the rules' geodata is nowhere: the core would
    // otherwise try to download it, wait a long time and exit.
    auto home = prepare_core_home_for(*core);
    if (!home) return CommandResult{.ok = false, .dry_run = true, .message = home.error()};
    // Refused at once, with what to do, when this user may not run the core.
    if (auto refusal = run_refusal(*core)) return CommandResult{.ok = false, .dry_run = true, .message = *refusal};

    const auto ticket = slot->draw_ticket(ChildSlot::Intent::start);
    std::vector<platform::EnvVar> env{{std::string(kCoreHomeVariable), platform::path_to_utf8(*home)}};
    hand_to_worker(
        [slot, ticket, program = *core, text = std::string(config), secret = std::move(*secret), port = *port,
         config_file = *config_file, log = *log, env = std::move(env)] {
            slot->serve(ticket, [&](ChildSlot::Child& child) {
                // A later start or stop replaces whatever this one would do.
                if (slot->superseded(ticket)) return;
                if (child && !slot->closed() && steered(*slot, text)) return;
                kill_child(*slot, child);
                if (slot->closed()) return;  // the host is exiting: nothing starts any more
                start_and_confirm(*slot, ticket, child, program, text, secret, port, config_file, log, env);
            });
        },
        kWorkerStack);
    return CommandResult{.ok = true, .dry_run = false, .message = "TUN 模式正在后台启动"};
}

CommandResult stop_core(const std::shared_ptr<ChildSlot>& slot) {
    const auto ticket = slot->draw_ticket(ChildSlot::Intent::stop);
    hand_to_worker([slot, ticket] { shutdown_core(*slot, ticket); }, kWorkerStack);
    return CommandResult{.ok = true, .dry_run = false, .message = "代理正在后台停止"};
}

CoreHealth core_health(ChildSlot& slot) {
    const CoreRun run = slot.current_run();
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
        case RunState::failed: h.message = "内核启动失败：" + run.error; break;
    }
    return h;
}

CommandResult core_status(std::chrono::milliseconds limit) {
    auto core = find_core();
    if (!core) return CommandResult{.ok = false, .dry_run = true, .message = to_text(CoreError::not_found)};
    if (auto refusal = run_refusal(*core, false))
        return CommandResult{.ok = false, .dry_run = true, .message = *refusal};
    auto run = platform::run_capture(*core, {"-v"}, limit);
    if (run.timed_out)
        return CommandResult{.ok = false, .dry_run = true, .message = to_text(CoreError::version_check_timed_out)};
    if (!run.captured) return CommandResult{.ok = false, .dry_run = true, .message = run.error};
    const auto& cap = *run.captured;
    return CommandResult{
        .ok = cap.exit_code == 0, .dry_run = false, .message = first_output_line(cap.out) + " (" + *core + ")"};
}

}  // namespace reda::core
