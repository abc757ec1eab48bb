// The one owner of the core this host runs: it starts it, steers it,
// confirms it and stops it. The commands only take orders; one worker thread
// of the supervisor's own carries them out, one at a time, in the order they
// came: it writes the core's text, steers the running core or replaces it,
// confirms the new one and only then records it as running. A start that
// has not begun when a newer start or a stop comes is dropped. Readers never
// wait for the worker, and whoever observes the supervisor hears each change
// of the core's state as it happens.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "core/command_result.h"
#include "core/core_error.h"
#include "core/current_run.h"
#include "platform/process.h"

namespace reda::core {

// The core_health record: what became of the core's current run.
struct CoreHealth {
    RunState state = RunState::idle;
    std::optional<std::int64_t> pid;
    std::optional<int> exit_code;
    std::string message;
    // Why a run failed or ended ("tun_held", …, "exited"); empty otherwise.
    std::string kind;
    // The latest start or stop order taken when this was recorded.
    std::uint64_t order = 0;

    bool operator==(const CoreHealth&) const = default;
};

class Supervisor {
public:
    using Observer = std::function<void(const CoreHealth&)>;

    Supervisor();
    // The worker ends whatever core is still held and is joined, and so are
    // the supervisor's tasks.
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Hears every change of core_health, on whichever thread made it, one
    // call at a time; set before the first order. It must return quickly.
    void observe(Observer observer);

    // The start_core command: answers at once; the worker does the rest.
    CoreResult<CommandResult> start(std::string_view config);
    // The stop_core command: answers at once; the worker switches the system
    // proxy off and ends the core in its turn.
    CommandResult stop();
    // The exit sequence: the same stop, after which no core starts any more;
    // returns once the worker has done it. Run again, it resets the system
    // proxy again.
    void stop_for_exit();
    // The core_health record, answered without waiting for the worker.
    CoreHealth health();

    // For a measurement: what the host told its running, confirmed core; how
    // many orders were taken so far (a change means one was taken since).
    std::optional<OwnCore> routing_core();
    std::uint64_t orders_given() const { return orders_.load(); }
    // Runs `job` on a thread the supervisor owns and joins when it ends (a
    // measurement); a job must end soon once orders_given() changes.
    void run_task(std::function<void()> job);

    // Waits until every order taken so far has been carried out or dropped,
    // then runs `job` on this thread.
    void in_turn(const std::function<void()>& job);
    // The held core's process id; -1 when none.
    std::int64_t held_pid() const { return held_pid_.load(); }

private:
    struct StartOrder;
    struct Order;

    void take(Order order);
    void work();
    void serve(const Order& order);
    void run_start(const StartOrder& order);
    bool steer_running(const std::string& text);
    void launch_and_confirm(const StartOrder& order);
    bool replaced_while_confirming(const std::string& text);
    void end_core();
    void publish();

    // The worker's own: only it touches these.
    std::optional<platform::Process> child_;
    platform::EndNotice end_notice_;
    bool closed_ = false;     // the exit came: nothing starts any more
    bool reset_hung_ = false;  // the proxy reset tool had to be ended once

    CurrentRun run_;
    std::atomic<std::int64_t> held_pid_{-1};

    std::mutex m_;
    std::condition_variable wake_;    // an order came
    std::condition_variable served_;  // an order was carried out
    std::deque<Order> queue_;
    std::uint64_t taken_ = 0;        // the latest order's number
    std::uint64_t done_ = 0;         // every order up to this one is done or dropped
    std::uint64_t in_progress_ = 0;  // the order being carried out; 0 when none
    bool in_progress_start_ = false;
    std::atomic<std::uint64_t> orders_{0};

    std::mutex publish_m_;
    Observer observer_;
    std::optional<CoreHealth> published_;

    std::mutex tasks_m_;
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> tasks_;

    std::thread worker_;  // last: started once everything above exists
};

}  // namespace reda::core
