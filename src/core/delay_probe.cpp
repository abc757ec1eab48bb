#include "core/delay_probe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/product.h"
#include "core/config_text.h"
#include "core/control_lock.h"
#include "core/core_error.h"
#include "core/core_output.h"
#include "core/geodata.h"
#include "core/installation.h"
#include "core/locator.h"
#include "core/own_core.h"
#include "net/request_url.h"

namespace reda::core {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxParallel = 8;
constexpr int kMaxTimeoutMs = 10000;
constexpr auto kReadyLimit = std::chrono::seconds(8);

constexpr std::string_view kInterrupted = "测速已中断";

// Words of a time-out in an error text, as the core's network code writes them.
bool tells_time_out(std::string_view body) {
    for (std::string_view word :
         {"timeout", "time out", "timed out", "deadline exceeded", "no recent network activity"})
        if (body.find(word) != std::string_view::npos) return true;
    return false;
}

// One delay test through a controller. The core answers 504 when its own
// deadline ends the test, but 503 when the node's handshake gives up first
// (a QUIC handshake gives up after 5 s of silence, the page's time-out too):
// a node that never answered reads as a time-out either way. The core's 503
// body names no reason, so the time it took tells: the handshake cannot have
// timed out before the requested time has passed unless the core says so.
}  // namespace

NodeDelay node_delay(const Controller& c, const std::string& name, const std::string& url, int timeout_ms) {
    const auto asked = Clock::now();
    auto answer = control_call(
        c, ControlMethod::get,
        proxy_path(name) + "/delay?url=" + net::url_escaped(url) + "&timeout=" + std::to_string(timeout_ms), {},
        milliseconds(timeout_ms + 2000));
    if (!answer) {
        // The core holds the question for the test's time plus its own slack:
        // no answer by then is the node's time-out, no connection at all is not.
        if (answer.error().kind == CoreErrorKind::controller_timed_out) return delay_timed_out(name);
        return delay_failed(name, answer.error().text());
    }
    const auto status = answer->status;
    const bool full_time = Clock::now() - asked >= milliseconds(timeout_ms);
    if (status == 504) return delay_timed_out(name);
    if (status == 404) return delay_failed(name, "内核中没有这个节点");
    if (status == 503 && (full_time || tells_time_out(answer->body))) return delay_timed_out(name);
    if (status == 503) return delay_failed(name, "经此节点无法访问测速地址");
    if (status != 200) return delay_failed(name, "内核答复 HTTP " + std::to_string(status));
    auto record = nlohmann::json::parse(answer->body, nullptr, false);
    if (record.is_object() && record.contains("delay") && record["delay"].is_number_integer())
        return delay_measured(name, record["delay"].get<int>());
    return delay_failed(name, "内核答复无法读取");
}

namespace {

// A measuring core: its own configuration and home, no TUN, no DNS, its
// controller on a free loopback port. Owned by one measurement; end() is the
// one place where it ends.
struct MeasuringCore {
    platform::Process process;
    OwnCore own;
    platform::Path log;
    std::uint64_t log_offset = 0;
    platform::Path config;

    void end() {
        if (process.valid()) process.end(std::chrono::seconds(1));
        if (!config.empty()) (void)platform::remove_file(config);
    }
};

Result<MeasuringCore> start_measuring_core(const std::string& config) {
    auto core = find_core();
    if (!core) return Error{CoreError{CoreErrorKind::not_found}.text()};
    auto dir = platform::runtime_dir_path(product::runtime_folder);
    if (!dir) return Error{dir.error()};
    if (auto made = platform::ensure_runtime_dir(*dir); !made) return Error{made.error()};
    auto port = platform::free_loopback_port();
    if (!port) return Error{port.error()};
    auto secret = new_control_secret();
    if (!secret) return Error{secret.error()};
    MeasuringCore m;
    m.own.controller = {"127.0.0.1:" + std::to_string(*port), *secret};
    m.own.node_group = read_config_facts(config).node_group;
    // Each measurement has files of its own: two at once (or one beside
    // another instance's) must not start a core with the other's text.
    const std::string id = std::to_string(*port);
    const platform::Path path = *dir / ("probe-" + id + ".yaml");
    if (auto written = platform::write_file(path, locked_config(config, *secret, m.own.controller.address)); !written)
        return Error{written.error()};
    // A home of its own: a connect meanwhile starts the real core on the
    // usual home, whose files the two must not share.
    const platform::Path home = *dir / "probe-home";
    (void)prepare_home(home, geodata_sources_for(*core));
    m.log = *dir / "probe.log";
    m.config = path;
    m.log_offset = platform::file_size(m.log).value_or(0);
    auto started = platform::start_with_log(*core, {"-f", platform::path_to_utf8(path)}, m.log,
                                            {{std::string(kCoreHomeVariable), platform::path_to_utf8(home)}},
                                            shipped_program_dirs());
    if (!started) return Error{started.error()};
    m.process = std::move(*started);
    return m;
}

// One measurement, on its worker: it reaches a controller, asks it about
// every name, and answers for every name, in order, whatever happened.
class Measurement {
public:
    Measurement(Supervisor& core, const DelayRequest& req)
        : core_(&core), req_(req), orders_(core_->orders_given()), results_(req.names.size()) {}

    std::vector<NodeDelay> run() {
        if (req_.names.empty()) return {};
        auto controller = core_->routing_core() ? reach_running_core() : reach_measuring_core();
        if (!controller) return answer(controller.error());
        ask_every_node(*controller);
        if (own_ && !own_ended_) own_->end();
        return answer(std::string(kInterrupted));
    }

private:
    // A start or stop has been asked for since the measurement began.
    bool interrupted() const { return core_->orders_given() != orders_; }

    // The running core's controller: the host's own core, confirmed when it
    // started; when it does not answer as such, each node says so.
    Result<Controller> reach_running_core() {
        auto own = core_->routing_core();
        if (!own) return Error{"运行中的内核没有控制接口"};
        // Only ever the core this host started, confirmed a moment ago.
        if (!answers_as_own(*own)) return Error{"运行中的内核没有应答"};
        return own->controller;
    }

    // A measuring core of the measurement's own, once its controller answers.
    Result<Controller> reach_measuring_core() {
        auto started = start_measuring_core(req_.config);
        if (!started) return Error{started.error()};
        own_ = std::move(*started);
        auto ended = [&] { return own_->process.wait_for(milliseconds(0)).has_value(); };
        const auto interrupted = [&] { return this->interrupted(); };
        // Asked only once it holds the nodes: its control interface opens
        // before they are loaded, and a port can be taken by someone else.
        const Confirmation c =
            confirm_own_core(own_->own, {own_->log, own_->log_offset}, kReadyLimit, ended, interrupted);
        switch (c.outcome) {
            case Confirmed::yes: return own_->own.controller;
            case Confirmed::interrupted: own_->end(); return Error{std::string(kInterrupted)};
            default: break;
        }
        const std::string line = c.line.empty() ? last_log_line(own_->log, own_->log_offset) : c.line;
        own_->end();
        return Error{"测速内核未能启动" + (line.empty() ? std::string() : "：" + line)};
    }

    // Up to eight askers take names in order; a watcher ends the measuring
    // core as soon as a start or stop is asked for, which ends every pending
    // question at once.
    void ask_every_node(const Controller& controller) {
        std::atomic<std::size_t> next{0};
        std::atomic<int> asking{0};
        auto asker = [&] {
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                if (i >= req_.names.size() || interrupted()) break;
                NodeDelay d = node_delay(controller, req_.names[i], req_.url, req_.timeout_ms);
                if (interrupted() && !d.delay_ms) d = delay_failed(req_.names[i], std::string(kInterrupted));
                std::lock_guard lock(results_m_);
                results_[i] = std::move(d);
            }
            asking.fetch_sub(1);
        };
        const int count = std::min<int>(kMaxParallel, static_cast<int>(req_.names.size()));
        asking = count;
        std::vector<std::thread> askers;
        for (int k = 0; k < count; ++k) askers.emplace_back(asker);
        while (asking.load() > 0) {
            if (own_ && !own_ended_ && interrupted()) {
                own_->end();
                own_ended_ = true;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        for (auto& t : askers) t.join();
    }

    // Every name's result; a name never measured fails for `reason`.
    std::vector<NodeDelay> answer(const std::string& reason) {
        std::vector<NodeDelay> out;
        for (std::size_t i = 0; i < results_.size(); ++i)
            out.push_back(results_[i] ? *results_[i] : delay_failed(req_.names[i], reason));
        return out;
    }

    Supervisor* core_;  // outlives the measurement, which runs as its task
    const DelayRequest& req_;
    const std::uint64_t orders_;
    std::optional<MeasuringCore> own_;
    bool own_ended_ = false;
    std::mutex results_m_;
    std::vector<std::optional<NodeDelay>> results_;
};

}  // namespace

NodeDelay delay_measured(const std::string& name, int ms) {
    return {
        .name = name, .outcome = DelayOutcome::ok, .delay_ms = ms, .message = name + "：" + std::to_string(ms) + " ms"};
}

NodeDelay delay_timed_out(const std::string& name) {
    return {.name = name, .outcome = DelayOutcome::timeout, .delay_ms = std::nullopt, .message = name + "：超时"};
}

NodeDelay delay_failed(const std::string& name, const std::string& reason) {
    return {.name = name,
            .outcome = DelayOutcome::failed,
            .delay_ms = std::nullopt,
            .message = name + "：失败（" + reason + "）"};
}

void measure_node_delays(const std::shared_ptr<Supervisor>& core, DelayRequest request, DelaysDone done) {
    request.timeout_ms = std::clamp(request.timeout_ms, 1, kMaxTimeoutMs);
    Supervisor* owner = core.get();
    owner->run_task([owner, request = std::move(request), done = std::move(done)] {
        done(Measurement(*owner, request).run());
    });
}

}  // namespace reda::core
