/*
 * Picks the one thing to tell the page from facts that may disagree. An order not yet done comes
 * first, then a reconnection, then having given up, and only then the run's own state. Nothing is
 * kept between calls, and a branch that returns early leaves the fields it does not set at their
 * defaults.
 */
#include "core/core_health.h"

namespace reda::core {

std::string ended_words(const CoreRun& run) {
    const auto ended = run.ended.value_or(platform::ExitStatus{});
    // An end by signal 9 reads "内核已退出（信号 9）", an exit with 1 "内核已退出（退出码 1）".
    std::string words =
        std::string("内核已退出（") + (ended.by_signal ? "信号 " : "退出码 ") + std::to_string(ended.code) + "）";
    if (!run.last_line.empty()) words += "：" + run.last_line;
    return words;
}

CoreHealth describe_health(const HealthFacts& f) {
    CoreHealth h;
    h.order = f.order;
    // The state stays at its default, idle, even while the run itself may still say running.
    if (f.pending == HealthFacts::Pending::stop) {
        h.message = "内核未运行";
        return h;
    }
    if (f.pending == HealthFacts::Pending::start) {
        h.state = RunState::starting;
        h.message = "内核正在启动";
        return h;
    }
    // The text doubles as the flag: empty means no reconnection is going on.
    if (!f.reconnecting.empty()) {
        h.state = RunState::starting;
        h.message = f.reconnecting;
        h.reconnecting = true;
        return h;
    }
    const CoreRun& run = f.run;
    if (!f.given_up.empty()) {
        // Given up: ended however the core ended, with the reason.
        h.state = RunState::exited;
        h.kind = "exited";
        h.message = f.given_up;
        if (run.pid > 0) h.pid = run.pid;
        // A signal's number is not an exit code, so after a signal exit_code stays unset.
        if (run.ended && !run.ended->by_signal) h.exit_code = run.ended->code;
        return h;
    }
    h.state = run.state;
    switch (run.state) {
        case RunState::idle: h.message = "内核未运行"; break;
        case RunState::starting: h.message = "内核正在启动"; break;
        case RunState::running:
            h.pid = run.pid;
            h.node_ok = f.node_ok;
            h.node = f.node;
            h.message = run.note.empty() ? "内核运行中" : "内核运行中；" + run.note;
            // An optional without a value does not equal false, so before the first check the
            // ordinary message stands. A failed check replaces the whole message, the run's note
            // included.
            if (h.node_ok == false) h.message = "当前节点无响应：" + h.node;
            break;
        case RunState::exited: {
            if (f.heals_ends) {
                // About to be brought back: not an end the page should show.
                h.state = RunState::starting;
                h.reconnecting = true;
                h.message = "重新连接中：内核已退出";
                return h;
            }
            h.pid = run.pid;
            h.kind = "exited";
            const auto ended = run.ended.value_or(platform::ExitStatus{});
            if (!ended.by_signal) h.exit_code = ended.code;
            h.message = ended_words(run);
            break;
        }
        case RunState::failed:
            // A failed run that carries no error is named "start".
            h.kind = run.error ? kind_name(run.error->kind) : "start";
            h.message = "内核启动失败：" + (run.error ? run.error->text() : std::string());
            break;
    }
    // A start being carried out reads as starting until its core runs.
    if (f.start_under_way && h.state != RunState::running && h.state != RunState::starting) {
        // The whole record is cleared so that nothing of the previous run shows: an old exit with
        // code 1 would otherwise leave its kind and code beside "starting". The order is cleared
        // too and must be set again.
        h = CoreHealth{};
        h.state = RunState::starting;
        h.message = "内核正在启动";
        h.order = f.order;
    }
    return h;
}

}  // namespace reda::core
