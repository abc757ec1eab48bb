#include "core/supervisor.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "core/config_text.h"
#include "core/control_lock.h"
#include "core/core_error.h"
#include "core/delay_probe.h"
#include "core/geodata.h"
#include "core/installation.h"
#include "core/locator.h"
#include "core/own_core.h"
#include "core/run_record.h"
#include "core/run_refusal.h"
#include "core/runtime_files.h"
#include "core/steering.h"
#include "core/system_proxy.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/program_search.h"
#include "platform/routing_rules.h"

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

// Staying connected. A confirmed core is looked at again on every event of
// the network watch and, as a backstop, on this slow clock; its node is
// checked with it. One failed node check is confirmed a little later, and a
// node that stopped answering is asked more often, so it is seen to answer
// again soon.
constexpr auto kLookEvery = std::chrono::seconds(30);
constexpr auto kNodeRecheck = std::chrono::seconds(5);
constexpr auto kNodeDownRecheck = std::chrono::seconds(10);
constexpr int kNodeCheckTimeoutMs = 2000;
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
    std::string probe_url;  // what a node check fetches; empty: no checks
};

struct Supervisor::Order {
    enum class Kind {
        start,
        stop,
        exit,   // a stop after which nothing starts
        ended,  // the held core ended on its own
        look,   // look at the running core again
        node,   // a node check's outcome
        job,    // in_turn's job
        quit,   // the supervisor is going: the worker ends
    } kind;
    std::uint64_t number = 0;  // start, stop and exit: counted from 1
    std::shared_ptr<const StartOrder> start{};
    // node: which core the check was for, and what it found
    std::uint64_t generation = 0;
    bool answered = false;
    std::string node{};
    // job: what to run, and how its caller learns it ran
    std::shared_ptr<std::function<void()>> job{};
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
    // The watch goes last: a task may have been building it.
    std::unique_ptr<platform::NetworkWatcher> watcher;
    {
        std::lock_guard lock(watcher_m_);
        watcher.swap(watcher_);
    }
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
std::uint64_t Supervisor::take(Order order) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(m_);
        const bool numbered =
            order.kind == Order::Kind::start || order.kind == Order::Kind::stop || order.kind == Order::Kind::exit;
        if (numbered) {
            number = order.number = ++taken_;
            const bool stopping = order.kind != Order::Kind::start;
            std::erase_if(queue_, [&](const Order& o) {
                return o.kind == Order::Kind::start || (stopping && o.kind == Order::Kind::stop);
            });
        }
        queue_.push_back(std::move(order));
    }
    wake_.notify_one();
    return number;
}

void Supervisor::work() {
    for (;;) {
        Order order{Order::Kind::quit};
        {
            std::unique_lock lock(m_);
            const auto any = [&] { return !queue_.empty(); };
            if (next_look_) {
                if (!wake_.wait_until(lock, *next_look_, any)) queue_.push_back(Order{Order::Kind::look});
            } else {
                wake_.wait(lock, any);
            }
            order = std::move(queue_.front());
            queue_.pop_front();
            if (order.kind == Order::Kind::look) look_queued_ = false;
            in_progress_start_ = order.kind == Order::Kind::start;
            in_progress_stop_ = order.kind == Order::Kind::stop || order.kind == Order::Kind::exit;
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
            in_progress_start_ = false;
            in_progress_stop_ = false;
        }
        publish();
    }
    // Nothing outlives the supervisor: a core still held is ended.
    end_core();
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
            if (!reset_hung_) reset_hung_ = reset_system_proxy().hung;
            end_core();
            if (order.kind == Order::Kind::exit) closed_ = true;
            return;
        case Order::Kind::ended: return core_ended_unasked();
        case Order::Kind::look: return look_again();
        case Order::Kind::node: return node_checked(order.generation, order.answered, order.node);
        case Order::Kind::job: return (*order.job)();
        case Order::Kind::quit: return;
    }
}

CoreResult<CommandResult> Supervisor::start(std::string_view config, std::string_view probe_url) {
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
        return CommandResult{
            .ok = true,
            .dry_run = true,
            .message = CoreError{CoreErrorKind::not_found}.text() + "，已保存配置：" + platform::path_to_utf8(*file),
            .kind = kind_name(CoreErrorKind::not_found)};
    }
    auto log = log_path();
    if (!log) return file_error(log.error());
    // A runtime directory the host may not use is refused as a file error.
    if (auto made = runtime_dir_ready(); !made) return file_error(made.error());
    // 2. Refuse at once what cannot work: geodata the rules need and that is
    //    nowhere (the core would try to download it, wait and exit), or a
    //    core this user may not run (with what to do about it).
    auto home = prepare_core_home_for(*core);
    if (!home) return refused(home.error());
    if (auto refusal = run_refusal(*core)) return refused(*refusal);
    // 3. The rest in its turn, on the worker.
    auto order =
        std::make_shared<StartOrder>(StartOrder{*core,
                                                std::string(config),
                                                *log,
                                                {{std::string(kCoreHomeVariable), platform::path_to_utf8(*home)}},
                                                std::string(probe_url)});
    const auto number = take(Order{Order::Kind::start, 0, std::move(order)});
    publish();
    return CommandResult{.ok = true, .dry_run = false, .message = "TUN 模式正在后台启动", .order = number};
}

CommandResult Supervisor::stop() {
    const auto number = take(Order{Order::Kind::stop});
    publish();
    return CommandResult{.ok = true, .dry_run = false, .message = "代理正在后台停止", .order = number};
}

void Supervisor::stop_for_exit() {
    take(Order{Order::Kind::exit});
    in_turn([] {});
    publish();
}

void Supervisor::resumed() { on_network_event({platform::NetworkEvent::Kind::resumed, {}, false}); }

// From the watch's thread: one look at a time is enough, however many
// events come while it waits.
void Supervisor::on_network_event(const platform::NetworkEvent&) {
    {
        std::lock_guard lock(m_);
        if (look_queued_) return;
        look_queued_ = true;
    }
    take(Order{Order::Kind::look});
}

// The watch is built once, on a task, the first time a core routes: a
// slow system bus holds up nothing. Whatever it missed meanwhile is looked
// for once it is there.
void Supervisor::watch_network() {
    {
        std::lock_guard lock(watcher_m_);
        if (watch_wanted_) return;
        watch_wanted_ = true;
    }
    run_task([this] {
        auto watcher = std::make_unique<platform::NetworkWatcher>(
            [this](const platform::NetworkEvent& e) { on_network_event(e); });
        {
            std::lock_guard lock(watcher_m_);
            watcher_ = std::move(watcher);
        }
        on_network_event({platform::NetworkEvent::Kind::network_changed, {}, false});
    });
}

// Listens to the confirmed core's pulse; a pulse lost asks for a look, which
// tells a core that stalled for a moment from one that hung.
void Supervisor::feel_pulse(const Controller& controller) {
    pulse_.reset();
    silent_since_ = 0;
    pulse_ = std::make_unique<CorePulse>(controller, [this](PulseLoss loss) {
        // A stream refused or ended is a core going away, whose end is told
        // by its own order; a silent one is a core that stopped.
        if (loss == PulseLoss::silent)
            silent_since_ = (std::chrono::steady_clock::now() - CorePulse::kSilence).time_since_epoch().count();
        on_network_event({platform::NetworkEvent::Kind::network_changed, {}, false});
    });
}

// Is the confirmed core still routing? What the look saw goes to the policy.
void Supervisor::look_again() {
    next_look_ = confirmed_ ? std::optional(std::chrono::steady_clock::now() + kLookEvery) : std::nullopt;
    if (!confirmed_) return;
    if (!run_.routing()) return core_ended_unasked();
    auto own = run_.own_core();
    if (!own) return;
    Seen seen = look_at_road(*own, road_);
    // A core whose pulse fell silent has not answered since: this look is
    // the second.
    if (const auto since = silent_since_.load(); since != 0 && seen.trouble == Trouble::not_answering)
        seen.since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
    // A core that was killed stops answering a moment before its end is
    // seen: that is an end.
    if (seen.trouble == Trouble::not_answering && !run_.routing()) return core_ended_unasked();
    act_on(seen);
}

// Carries out what the heal policy decides about what was seen.
void Supervisor::act_on(const Seen& seen) {
    const auto now = std::chrono::steady_clock::now();
    const HealDecision d = decide(seen, heals_, now);
    // A core that does not answer cannot take its routes down: no grace.
    const auto grace = seen.trouble == Trouble::not_answering ? std::chrono::milliseconds(0) : kEndGrace;
    remember(heals_, d, now);
    switch (d.action) {
        case HealAction::keep:
            // A core that stalled and answers again is listened to again;
            // one that answers but refuses its stream has no pulse to feel.
            if (silent_since_ != 0) {
                if (auto own = run_.own_core()) feel_pulse(own->controller);
            }
            return check_node();
        case HealAction::look_again: next_look_ = now + kLookAgainAfter; return;
        case HealAction::repair: return reconnect(d.message, d.pause, grace);
        case HealAction::give_up: return give_up(d.message, grace);
    }
}

// Asks the running core to test its selected node, on a task, so orders never
// wait for a node that does not answer; the outcome comes back as an order.
void Supervisor::check_node() {
    if (!running_order_ || running_order_->probe_url.empty() || node_check_running_) return;
    auto own = run_.own_core();
    if (!own) return;
    node_check_running_ = true;
    run_task([this, controller = own->controller, url = running_order_->probe_url, generation = core_generation_] {
        const std::string node = selected_node(controller);
        const bool answered =
            !node.empty() && node_delay(controller, node, url, kNodeCheckTimeoutMs).outcome == DelayOutcome::ok;
        take(Order{Order::Kind::node, 0, nullptr, generation, answered, node});
    });
}

// Two failed checks in a row before the node is said not to answer: one lost
// probe never calls a working node dead.
void Supervisor::node_checked(std::uint64_t generation, bool answered, const std::string& node) {
    node_check_running_ = false;
    if (generation != core_generation_ || !confirmed_) return;
    const auto now = std::chrono::steady_clock::now();
    if (answered) {
        node_failures_ = 0;
        set_node(true, node);
        next_look_ = now + kLookEvery;
        return;
    }
    ++node_failures_;
    if (node_failures_ >= 2) set_node(false, node);
    next_look_ = now + (node_failures_ == 1 ? kNodeRecheck : kNodeDownRecheck);
}

// A confirmed core ended without being asked: the policy says whether it
// is started again with the same text.
void Supervisor::core_ended_unasked() {
    const CoreRun run = run_.now();
    if (!confirmed_ || closed_ || run.state != RunState::exited) return;
    act_on({Trouble::core_ended, ended_words(run)});
}

// Given up: the core is ended and reaped, the run says why, and the routing
// rules the core could not take down itself are removed where the host has
// the right to, so the machine's traffic goes out directly again.
void Supervisor::give_up(const std::string& why, std::chrono::milliseconds grace) {
    heals_ends_ = false;
    // A core that lives is ended by us; one that ended keeps how it ended.
    if (run_.now().state != RunState::exited) run_.ended_by_us();
    set_given_up(why);
    road_.reset();
    confirmed_ = false;
    running_order_.reset();
    next_look_.reset();
    release_child(grace);
    (void)platform::remove_routing_rules();
}

// Brings a connection that stopped routing back: the held core ends and a
// new one starts with the same text, confirmed like any start. A newer order
// that comes meanwhile takes over.
void Supervisor::reconnect(const std::string& why, std::chrono::milliseconds pause, std::chrono::milliseconds grace) {
    auto order = running_order_;
    if (!order) return;
    set_reconnecting(why);
    publish();
    end_core(grace);
    if (wait_unless_ordered(pause)) launch_and_confirm(*order);
    set_reconnecting({});
}

bool Supervisor::wait_unless_ordered(std::chrono::milliseconds pause) {
    std::unique_lock lock(m_);
    const auto ordered = [&] {
        return std::any_of(queue_.begin(), queue_.end(), [](const Order& o) { return o.number != 0; });
    };
    return !wake_.wait_for(lock, pause, ordered);
}

void Supervisor::set_reconnecting(std::string why) {
    std::lock_guard lock(m_);
    reconnecting_ = std::move(why);
}

void Supervisor::set_given_up(std::string why) {
    std::lock_guard lock(m_);
    given_up_ = std::move(why);
}

void Supervisor::set_node(std::optional<bool> ok, std::string name) {
    std::lock_guard lock(m_);
    node_ok_ = ok;
    node_ = std::move(name);
}

// The job runs on the worker, after every order taken so far and before any
// taken later; the caller waits for it.
void Supervisor::in_turn(const std::function<void()>& job) {
    std::mutex done_m;
    std::condition_variable done_cv;
    bool done = false;
    auto run = std::make_shared<std::function<void()>>([&] {
        job();
        std::lock_guard lock(done_m);
        done = true;
        done_cv.notify_all();
    });
    Order order{Order::Kind::job};
    order.job = run;
    take(std::move(order));
    std::unique_lock lock(done_m);
    done_cv.wait(lock, [&] { return done; });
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
    heals_ = {};  // a connect of the user's own starts afresh
    if (child_ && steer_running(order.text)) {
        auto steered = std::make_shared<StartOrder>(*running_order_);
        steered->text = order.text;
        steered->probe_url = order.probe_url;
        running_order_ = std::move(steered);
        // Another node: what was known of the last one no longer holds.
        ++core_generation_;
        node_failures_ = 0;
        set_node(std::nullopt, {});
        next_look_ = std::chrono::steady_clock::now();
        return;
    }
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
                confirmed_ = true;
                heals_ends_ = !closed_;
                running_order_ = std::make_shared<StartOrder>(order);
                ++core_generation_;
                node_failures_ = 0;
                // The watch starts with the first core that routes and lasts
                // as long as the supervisor; the node is checked at once.
                watch_network();
                feel_pulse(own.controller);
                next_look_ = std::chrono::steady_clock::now();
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
void Supervisor::end_core(std::chrono::milliseconds grace) {
    run_.ended_by_us();
    road_.reset();
    set_given_up({});
    confirmed_ = false;
    heals_ends_ = false;
    running_order_.reset();
    next_look_.reset();
    node_failures_ = 0;
    set_node(std::nullopt, {});
    release_child(grace);
}

// Ends the held core (its end notice first, so it tells nothing), reaps it,
// and removes its run record and its file.
void Supervisor::release_child(std::chrono::milliseconds grace) {
    pulse_.reset();
    end_notice_ = platform::EndNotice();
    if (!child_) return;
    platform::Process p = std::move(*child_);
    child_.reset();
    held_pid_ = -1;
    const auto pid = p.id();
    p.end(grace);
    remove_run_record(pid);
    if (auto file = core_config_path()) (void)platform::remove_file(*file);
}

std::optional<OwnCore> Supervisor::routing_core() { return run_.own_core(); }

CoreHealth Supervisor::health() {
    HealthFacts f;
    {
        std::lock_guard lock(m_);
        f.order = taken_;
        auto latest = std::find_if(queue_.rbegin(), queue_.rend(), [](const Order& o) { return o.number != 0; });
        if (latest != queue_.rend())
            f.pending = latest->kind == Order::Kind::start ? HealthFacts::Pending::start : HealthFacts::Pending::stop;
        else if (in_progress_stop_)
            f.pending = HealthFacts::Pending::stop;
        f.start_under_way = in_progress_start_;
        f.reconnecting = reconnecting_;
        f.given_up = given_up_;
        f.node_ok = node_ok_;
        f.node = node_;
    }
    f.heals_ends = heals_ends_;
    if (f.pending == HealthFacts::Pending::none && f.reconnecting.empty()) f.run = run_.now();
    return describe_health(f);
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
