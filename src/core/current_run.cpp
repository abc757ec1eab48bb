/*
 * Keeps one record of the current run behind a mutex that each method holds for its whole body.
 * started() fills it, confirmed() moves it from starting to running, and failed() or ended_by_us()
 * replaces it. An exit enters the record only through now(); routing() and alive() ask the watch
 * too but leave the record as it was.
 */
#include "core/current_run.h"

#include "core/core_output.h"

namespace reda::core {

void CurrentRun::started(const platform::Process& child, RunLog log, OwnCore own, std::string config) {
    std::lock_guard lock(m_);
    run_ = CoreRun{RunState::starting, child.id(), std::nullopt, {}, {}, {}};
    watch_ = child.watch();
    log_ = std::move(log);
    own_ = std::move(own);
    config_ = std::move(config);
}

void CurrentRun::confirmed(std::string note) {
    std::lock_guard lock(m_);
    // A confirmation that comes after the run failed, was ended or was found exited is dropped, so
    // it cannot mark a finished run as running.
    if (run_.state != RunState::starting) return;
    run_.state = RunState::running;
    run_.note = std::move(note);
}

void CurrentRun::failed(CoreError error) {
    std::lock_guard lock(m_);
    run_ = CoreRun{RunState::failed, -1, std::nullopt, {}, std::move(error), {}};
    watch_ = platform::ProcessWatch();
    own_.reset();
    config_.clear();
}

void CurrentRun::ended_by_us() {
    std::lock_guard lock(m_);
    run_ = CoreRun{};
    watch_ = platform::ProcessWatch();
    own_.reset();
    config_.clear();
}

CoreRun CurrentRun::now() {
    std::lock_guard lock(m_);
    if (run_.state == RunState::running || run_.state == RunState::starting) {
        if (auto ended = watch_.ended()) {
            run_.state = RunState::exited;
            run_.ended = *ended;
            run_.last_line = last_log_line(log_.path, log_.offset);
            run_.note.clear();
            // With the state now exited, later calls skip this block and return the stored status
            // and line.
            watch_ = platform::ProcessWatch();
        }
    }
    return run_;
}

bool CurrentRun::routing() {
    std::lock_guard lock(m_);
    return run_.state == RunState::running && !watch_.ended();
}

bool CurrentRun::alive() {
    std::lock_guard lock(m_);
    return (run_.state == RunState::running || run_.state == RunState::starting) && !watch_.ended();
}

std::optional<OwnCore> CurrentRun::own_core() {
    std::lock_guard lock(m_);
    if (run_.state != RunState::running) return std::nullopt;
    return own_;
}

std::string CurrentRun::config() {
    std::lock_guard lock(m_);
    return config_;
}

void CurrentRun::steered(std::string config) {
    std::lock_guard lock(m_);
    config_ = std::move(config);
}

}  // namespace reda::core
