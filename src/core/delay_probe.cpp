#include "core/delay_probe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/product.h"
#include "core/control_lock.h"
#include "core/geodata.h"
#include "core/locator.h"
#include "net/request_url.h"

namespace reda::core {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxParallel = 8;
constexpr int kMaxTimeoutMs = 10000;
constexpr auto kReadyLimit = std::chrono::seconds(8);
constexpr auto kRunningReadyLimit = std::chrono::seconds(3);
constexpr std::size_t kWorkerStack = 512 * 1024;

NodeDelay measured(const std::string& name, int ms) { return {name, ms, name + "：" + std::to_string(ms) + " ms"}; }
NodeDelay timed_out(const std::string& name) { return {name, std::nullopt, name + "：超时"}; }
NodeDelay failed(const std::string& name, const std::string& reason) {
    return {name, std::nullopt, name + "：失败（" + reason + "）"};
}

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
NodeDelay ask(const Controller& c, const std::string& name, const std::string& url, int timeout_ms) {
    const auto asked = Clock::now();
    auto answer = control_call(
        c, ControlMethod::get,
        proxy_path(name) + "/delay?url=" + net::url_escaped(url) + "&timeout=" + std::to_string(timeout_ms), {},
        milliseconds(timeout_ms + 2000));
    if (!answer) return failed(name, "无法连接内核控制接口");
    const auto status = answer->status;
    const bool full_time = Clock::now() - asked >= milliseconds(timeout_ms);
    if (status == 504) return timed_out(name);
    if (status == 404) return failed(name, "内核中没有这个节点");
    if (status == 503 && (full_time || tells_time_out(answer->body))) return timed_out(name);
    if (status == 503) return failed(name, "经此节点无法访问测速地址");
    if (status != 200) return failed(name, "内核答复 HTTP " + std::to_string(status));
    auto record = nlohmann::json::parse(answer->body, nullptr, false);
    if (record.is_object() && record.contains("delay") && record["delay"].is_number_integer())
        return measured(name, record["delay"].get<int>());
    return failed(name, "内核答复无法读取");
}

// A measuring core: its own configuration and home, no TUN, no DNS, its
// controller on a free loopback port. Owned by one measurement; end() is the
// one place where it ends.
struct MeasuringCore {
    platform::Process process;
    Controller controller;
    platform::Path log;
    std::uint64_t log_offset = 0;

    void end() {
        if (process.valid()) process.end(std::chrono::seconds(1));
    }
};

Result<MeasuringCore> start_measuring_core(const std::string& config) {
    auto core = find_core();
    if (!core) return Error{"未找到 mihomo/clash 内核"};
    auto dir = platform::runtime_dir_path(product::runtime_folder);
    if (!dir) return Error{dir.error()};
    if (auto made = platform::ensure_runtime_dir(*dir); !made) return Error{made.error()};
    auto port = platform::free_loopback_port();
    if (!port) return Error{port.error()};
    auto secret = new_control_secret();
    if (!secret) return Error{secret.error()};
    MeasuringCore m;
    m.controller.address = "127.0.0.1:" + std::to_string(*port);
    m.controller.secret = *secret;
    std::string text = config;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "external-controller: " + m.controller.address + "\n";
    const platform::Path path = *dir / "probe.yaml";
    if (auto written = platform::write_file(path, locked_config(text, *secret)); !written)
        return Error{written.error()};
    // A home of its own: a connect meanwhile starts the real core on the
    // usual home, whose files the two must not share.
    const platform::Path home = *dir / "probe-home";
    (void)prepare_home(home, geodata_sources_for(*core));
    m.log = *dir / "probe.log";
    m.log_offset = platform::file_size(m.log).value_or(0);
    auto started = platform::start_with_log(*core, {"-f", platform::path_to_utf8(path)}, m.log,
                                            {{std::string(kCoreHomeVariable), platform::path_to_utf8(home)}});
    if (!started) return Error{started.error()};
    m.process = std::move(*started);
    return m;
}

std::string last_probe_line(const MeasuringCore& m) {
    auto tail = platform::read_file_tail(m.log, m.log_offset, 64 * 1024);
    return tail ? last_output_line(*tail) : std::string();
}

// The whole measurement, on its worker.
std::vector<NodeDelay> run(const std::shared_ptr<ChildSlot>& slot, const DelayRequest& req) {
    const std::uint64_t tickets = slot->tickets_drawn();
    auto interrupted = [&] { return slot->tickets_drawn() != tickets; };
    std::vector<std::optional<NodeDelay>> results(req.names.size());
    auto fill_rest = [&](const std::string& reason) {
        std::vector<NodeDelay> out;
        for (std::size_t i = 0; i < results.size(); ++i)
            out.push_back(results[i] ? *results[i] : failed(req.names[i], reason));
        return out;
    };
    if (req.names.empty()) return {};

    std::optional<MeasuringCore> own;
    Controller controller;
    if (slot->current_run().state == RunState::running) {
        // The running core's controller, as the host started or last steered it.
        auto named = slot->running_controller();
        if (!named) return fill_rest("运行中的内核没有控制接口");
        controller = *named;
        // Just after a connect the core may still be opening its controller;
        // when it never answers, each node says so.
        auto not_running = [&] { return slot->current_run().state != RunState::running; };
        if (wait_for_controller(controller, kRunningReadyLimit, interrupted, not_running) == Readiness::interrupted)
            return fill_rest("测速已中断");
    } else {
        auto started = start_measuring_core(req.config);
        if (!started) return fill_rest(started.error());
        own = std::move(*started);
        controller = own->controller;
        auto ended = [&] { return own->process.wait_for(milliseconds(0)).has_value(); };
        switch (wait_for_controller(controller, kReadyLimit, interrupted, ended)) {
            case Readiness::ready: break;
            case Readiness::interrupted: own->end(); return fill_rest("测速已中断");
            case Readiness::gave_up: {
                std::string line = last_probe_line(*own);
                own->end();
                return fill_rest("测速内核未能启动" + (line.empty() ? std::string() : "：" + line));
            }
        }
    }

    // Up to eight askers take names in order; a watcher ends the measuring
    // core as soon as a start or stop is asked for, which ends every pending
    // question at once.
    std::atomic<std::size_t> next{0};
    std::atomic<int> running{0};
    std::mutex results_m;
    auto asker = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= req.names.size() || interrupted()) break;
            NodeDelay d = ask(controller, req.names[i], req.url, req.timeout_ms);
            if (interrupted() && !d.delay_ms) d = failed(req.names[i], "测速已中断");
            std::lock_guard lock(results_m);
            results[i] = std::move(d);
        }
        running.fetch_sub(1);
    };
    const int count = std::min<int>(kMaxParallel, static_cast<int>(req.names.size()));
    running = count;
    std::vector<std::thread> askers;
    for (int k = 0; k < count; ++k) askers.emplace_back(asker);
    bool ended = false;
    while (running.load() > 0) {
        if (own && !ended && interrupted()) {
            own->end();
            ended = true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    for (auto& t : askers) t.join();
    if (own && !ended) own->end();
    return fill_rest("测速已中断");
}

}  // namespace

void measure_node_delays(CoreState& state, DelayRequest request, DelaysDone done) {
    request.timeout_ms = std::clamp(request.timeout_ms, 1, kMaxTimeoutMs);
    auto job = std::make_shared<std::function<void()>>(
        [slot = state.slot, request = std::move(request), done = std::move(done)] { done(run(slot, request)); });
    if (!platform::start_detached([job] { (*job)(); }, kWorkerStack)) (*job)();
}

}  // namespace reda::core
