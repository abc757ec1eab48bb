#include "core/supervisor.h"

#include <algorithm>
#include <exception>

#include "core/config_text.h"
#include "core/control_lock.h"
#include "core/core_error.h"
#include "core/geodata.h"
#include "core/installation.h"
#include "core/locator.h"
#include "core/own_core.h"
#include "core/run_record.h"
#include "core/run_refusal.h"
#include "core/runtime_files.h"
#include "core/steering.h"
#include "core/system_proxy.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/program_search.h"

namespace reda::core {
namespace {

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

CommandResult refused(const CoreError& e) {
    return CommandResult{.ok = false, .dry_run = true, .message = e.text(), .kind = kind_name(e.kind)};
}

}  // namespace

// What a start asks its worker to do.
struct Supervisor::StartOrder {
    std::string program;
    std::string text;  // the page's configuration
    platform::Path log;
    std::vector<platform::EnvVar> env;
};

struct Supervisor::Order {
    enum class Kind {
        start,
        stop,
        exit,   // a stop after which nothing starts
        ended,  // the held core ended on its own
        quit,   // the supervisor is going: the worker ends
    } kind;
    std::uint64_t number = 0;  // start, stop and exit: counted from 1
    std::shared_ptr<const StartOrder> start{};
};

Supervisor::Supervisor() : worker_([this] { work(); }) {}

Supervisor::~Supervisor() {
    take(Order{Order::Kind::quit});
    if (worker_.joinable()) worker_.join();
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> tasks;
    {
        std::lock_guard lock(tasks_m_);
        tasks.swap(tasks_);
    }
    for (auto& [t, done] : tasks)
        if (t.joinable()) t.join();
}

void Supervisor::observe(Observer observer) {
    {
        std::lock_guard lock(publish_m_);
        observer_ = std::move(observer);
        published_.reset();
    }
    publish();  // the observer hears where things stand at once
}

// Orders are numbered as they come. A start or stop drops every start still
// waiting (it would be replaced at once), and a stop a stop still waiting.
void Supervisor::take(Order order) {
    {
        std::lock_guard lock(m_);
        const bool numbered = order.kind == Order::Kind::start || order.kind == Order::Kind::stop ||
                              order.kind == Order::Kind::exit;
        if (numbered) {
            order.number = ++taken_;
            orders_.store(taken_);
            const bool stopping = order.kind != Order::Kind::start;
            std::erase_if(queue_, [&](const Order& o) {
                return o.kind == Order::Kind::start || (stopping && o.kind == Order::Kind::stop);
            });
        }
        queue_.push_back(std::move(order));
    }
    wake_.notify_one();
}

void Supervisor::work() {
    for (;;) {
        Order order{Order::Kind::quit};
        {
            std::unique_lock lock(m_);
            wake_.wait(lock, [&] { return !queue_.empty(); });
            order = std::move(queue_.front());
            queue_.pop_front();
            in_progress_ = order.number;
            in_progress_start_ = order.kind == Order::Kind::start;
        }
        if (order.kind == Order::Kind::quit) break;
        try {
            serve(order);
        } catch (const std::exception& e) {
            // A fault in one turn is that turn's failure; the next order is
            // served as usual.
            end_core();
            run_.failed({.kind = CoreErrorKind::start, .detail = e.what()});
        } catch (...) {
            end_core();
            run_.failed({.kind = CoreErrorKind::start, .detail = "unknown failure"});
        }
        {
            std::lock_guard lock(m_);
            in_progress_ = 0;
            in_progress_start_ = false;
            if (order.number != 0) {
                // Orders dropped before this one count as done with it.
                done_ = std::max(done_, order.number);
                if (queue_.empty()) done_ = taken_;
            }
        }
        served_.notify_all();
        publish();
    }
    // Nothing outlives the supervisor: a core still held is ended.
    end_core();
    std::lock_guard lock(m_);
    done_ = taken_;
    served_.notify_all();
}

void Supervisor::serve(const Order& order) {
    switch (order.kind) {
        case Order::Kind::start:
            if (!closed_) run_start(*order.start);
            return;
        case Order::Kind::stop:
        case Order::Kind::exit:
            // The system proxy off first (its result ignored: the core is
            // ended whatever it says). A tool that hung once is not waited
            // for again in this run.
            if (!reset_hung_) {
                const auto began = std::chrono::steady_clock::now();
                (void)reset_system_proxy();
                reset_hung_ = std::chrono::steady_clock::now() - began >= kProxyResetLimit;
            }
            end_core();
            if (order.kind == Order::Kind::exit) closed_ = true;
            return;
        case Order::Kind::ended: (void)run_.now(); return;  // notes how it ended
        case Order::Kind::quit: return;
    }
}

CoreResult<CommandResult> Supervisor::start(std::string_view config) {
    // 1. Find the core. Without one, the text is only saved, with a fresh
    //    secret, for whoever starts a core with it.
    auto core = find_core();
    if (!core) {
        auto secret = new_control_secret();
        if (!secret) return file_error(secret.error());
        auto port = platform::free_loopback_port();
        if (!port) return file_error(port.error());
        auto file = write_config(locked_config(config, *secret, loopback_address(*port)));
        if (!file) return file_error(file.error());
        return CommandResult{.ok = true,
                             .dry_run = true,
                             .message = CoreError{CoreErrorKind::not_found}.text() + "，已保存配置：" +
                                        platform::path_to_utf8(*file),
                             .kind = kind_name(CoreErrorKind::not_found)};
    }
    auto log = log_path();
    if (!log) return file_error(log.error());
    if (auto made = runtime_dir_ready(); !made) return file_error(made.error());
    // 2. Refuse at once what cannot work: geodata the rules need and that is
    //    nowhere (the core would try to download it, wait and exit), or a
    //    core this user may not run (with what to do about it).
    auto home = prepare_core_home_for(*core);
    if (!home) return refused(home.error());
    if (auto refusal = run_refusal(*core)) return refused(*refusal);
    // 3. The rest in its turn, on the worker.
    auto order = std::make_shared<StartOrder>(StartOrder{
        *core, std::string(config), *log, {{std::string(kCoreHomeVariable), platform::path_to_utf8(*home)}}});
    take(Order{Order::Kind::start, 0, std::move(order)});
    const auto number = orders_given();
    publish();
    return CommandResult{.ok = true, .dry_run = false, .message = "TUN 模式正在后台启动", .order = number};
}

CommandResult Supervisor::stop() {
    take(Order{Order::Kind::stop});
    const auto number = orders_given();
    publish();
    return CommandResult{.ok = true, .dry_run = false, .message = "代理正在后台停止", .order = number};
}

void Supervisor::stop_for_exit() {
    take(Order{Order::Kind::exit});
    in_turn([] {});
    publish();
}

void Supervisor::in_turn(const std::function<void()>& job) {
    {
        std::unique_lock lock(m_);
        const auto target = taken_;
        served_.wait(lock, [&] { return done_ >= target; });
    }
    job();
}

void Supervisor::run_task(std::function<void()> job) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(tasks_m_);
    // Tasks that have ended are joined here, so the list stays short.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->second->load()) {
            it->first.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    try {
        tasks_.emplace_back(std::thread([job = std::move(job), done] {
                                job();
                                done->store(true);
                            }),
                            done);
    } catch (const std::system_error&) {
        // No thread to be had: the job owes its caller an answer all the same.
        job();
    }
}

// A start's turn: steer the running core when only node and mode change,
// else replace the core.
void Supervisor::run_start(const StartOrder& order) {
    if (child_ && steer_running(order.text)) return;
    end_core();
    launch_and_confirm(order);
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
    (void)write_config(locked_config(text, own->controller.secret, own->controller.address));
    run_.steered(text);
    return true;
}

// While a start confirms its core, a newer order that would replace that core
// anyway ends the wait: a stop, or a start that steering cannot reach.
bool Supervisor::replaced_while_confirming(const std::string& text) {
    std::lock_guard lock(m_);
    return std::any_of(queue_.begin(), queue_.end(), [&](const Order& o) {
        if (o.kind == Order::Kind::stop || o.kind == Order::Kind::exit || o.kind == Order::Kind::quit) return true;
        return o.kind == Order::Kind::start && !steer_plan(text, o.start->text);
    });
}

// Start the core, confirm it, record it as running; end it with the reason
// when it cannot route, and choose another control port when something else
// took the chosen one first. The core reads a file of this host's own,
// written here in the start's own turn, so it can only ever read this start's
// text; config.yaml holds the same text for whoever looks.
void Supervisor::launch_and_confirm(const StartOrder& order) {
    auto secret = new_control_secret();
    if (!secret) return run_.failed(file_error(secret.error()));
    auto core_file = core_config_path();
    if (!core_file) return run_.failed(file_error(core_file.error()));
    const ConfigFacts facts = read_config_facts(order.text);
    for (int attempt = 1;; ++attempt) {
        auto port = platform::free_loopback_port();
        if (!port) return run_.failed(file_error(port.error()));
        const OwnCore own{{loopback_address(*port), *secret}, facts.node_group, facts.tun, facts.mixed_port};
        const std::string text = locked_config(order.text, own.controller.secret, own.controller.address);
        if (auto written = platform::write_file(*core_file, text); !written)
            return run_.failed(file_error(written.error()));
        (void)write_config(text);
        const RunLog log{order.log, platform::file_size(order.log).value_or(0)};
        auto started = platform::start_with_log(order.program, {"-f", platform::path_to_utf8(*core_file)}, order.log,
                                                order.env, shipped_program_dirs());
        if (!started) return run_.failed({.kind = CoreErrorKind::start, .detail = started.error()});
        run_.started(*started, log, own, order.text);
        child_ = std::move(*started);
        held_pid_ = child_->id();
        end_notice_ = platform::EndNotice(*child_, [this] { take(Order{Order::Kind::ended}); });
        publish();

        const auto gone = [&] { return !run_.alive(); };
        const auto replaced = [&] { return replaced_while_confirming(order.text); };
        const Confirmation c = confirm_own_core(own, log, kConfirmLimit, gone, replaced);
        switch (c.outcome) {
            case Confirmed::yes: {
                // Recorded only once it routes: a start that fails (beside
                // another instance's core) never touches that core's record.
                auto executable = platform::find_program(order.program);
                write_run_record(child_->id(), executable ? platform::path_to_utf8(*executable) : order.program);
                return run_.confirmed(c.note);
            }
            // The newer order ends this core; a core that ended is reported
            // as it ended, with its last words.
            case Confirmed::interrupted:
            case Confirmed::core_ended: return;
            case Confirmed::controller_taken:
                if (attempt < kControllerTries) {
                    end_core();
                    continue;
                }
                [[fallthrough]];
            default: end_core(); return run_.failed(failure_of(c));
        }
    }
}

// Ends and removes the held core, if any, and records the run as ended by
// us. The record goes first: the watch must be gone before the child is
// reaped, and a core we end is never one that ended on its own.
void Supervisor::end_core() {
    run_.ended_by_us();
    end_notice_ = platform::EndNotice();
    if (!child_) return;
    platform::Process p = std::move(*child_);
    child_.reset();
    held_pid_ = -1;
    const auto pid = p.id();
    p.end();
    remove_run_record(pid);
    if (auto file = core_config_path()) (void)platform::remove_file(*file);
}

std::optional<OwnCore> Supervisor::routing_core() { return run_.own_core(); }

CoreHealth Supervisor::health() {
    CoreHealth h;
    // An order taken and not yet done counts as done: the page hears
    // "starting" or "idle" at once.
    {
        std::lock_guard lock(m_);
        h.order = taken_;
        auto latest = std::find_if(queue_.rbegin(), queue_.rend(), [](const Order& o) { return o.number != 0; });
        if (latest != queue_.rend()) {
            if (latest->kind == Order::Kind::start) {
                h.state = RunState::starting;
                h.message = "内核正在启动";
            } else {
                h.message = "内核未运行";
            }
            return h;
        }
    }
    const CoreRun run = run_.now();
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
            h.kind = "exited";
            const auto ended = run.ended.value_or(platform::ExitStatus{});
            if (!ended.by_signal) h.exit_code = ended.code;
            h.message = std::string("内核已退出（") + (ended.by_signal ? "信号 " : "退出码 ") +
                        std::to_string(ended.code) + "）";
            if (!run.last_line.empty()) h.message += "：" + run.last_line;
            break;
        }
        case RunState::failed:
            h.kind = run.error ? kind_name(run.error->kind) : "start";
            h.message = "内核启动失败：" + (run.error ? run.error->text() : std::string());
            break;
    }
    // A start being carried out reads as starting until its core runs.
    bool starting_now = false;
    {
        std::lock_guard lock(m_);
        starting_now = in_progress_start_;
    }
    if (starting_now && h.state != RunState::running && h.state != RunState::starting) {
        h = CoreHealth{RunState::starting, std::nullopt, std::nullopt, "内核正在启动", "", h.order};
    }
    return h;
}

// Tells the observer the record when it differs from the one told last.
void Supervisor::publish() {
    std::lock_guard lock(publish_m_);
    if (!observer_) return;
    CoreHealth now = health();
    if (published_ && *published_ == now) return;
    published_ = now;
    observer_(now);
}

}  // namespace reda::core
