// What became of the core's current run, as far as the host knows it, under
// a lock of its own that is only ever held for a moment, so a reader never
// waits behind a job that is ending a core.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/core_error.h"
#include "core/own_core.h"
#include "platform/process.h"

namespace reda::core {

enum class RunState { idle, starting, running, exited, failed };

struct CoreRun {
    RunState state = RunState::idle;
    std::int64_t pid = -1;                      // starting, running or exited: the core's id
    std::optional<platform::ExitStatus> ended;  // exited: how
    std::string last_line;                      // exited: its last non-empty output line
    std::optional<CoreError> error;             // failed: why
    std::string note;                           // running: what the user should know though it routes
};

class CurrentRun {
public:
    // A core started with what the host told it and the page's text it runs
    // with; confirmed as running later.
    void started(const platform::Process& child, RunLog log, OwnCore own, std::string config);
    void confirmed(std::string note);
    void failed(CoreError error);
    void ended_by_us();

    // The run now: a core that has ended since is found out here (with its
    // last output line read from the log).
    CoreRun now();
    // Whether the core is confirmed and still runs.
    bool routing();
    // Whether its process still lives, confirmed or not.
    bool alive();
    // What the host told the confirmed core; nothing while none runs.
    std::optional<OwnCore> own_core();

    // The page's text the core routes by; a steered core follows a new one.
    std::string config();
    void steered(std::string config);

private:
    std::mutex m_;
    CoreRun run_;
    platform::ProcessWatch watch_;
    RunLog log_;
    std::optional<OwnCore> own_;
    std::string config_;
};

}  // namespace reda::core
