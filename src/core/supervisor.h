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
#include "core/core_health.h"
#include "core/core_pulse.h"
#include "core/current_run.h"
#include "core/heal_policy.h"
#include "platform/network_events.h"
#include "platform/process.h"

namespace reda::core {

class Supervisor {
public:
    static constexpr std::chrono::milliseconds kEndGrace{3000};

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
    // `probe_url` is what the running core's node is asked to fetch when the
    // host checks that it answers (none: the node is not checked).
    CoreResult<CommandResult> start(std::string_view config, std::string_view probe_url = {});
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
    std::uint64_t orders_given() const { return taken_.load(); }
    // Runs `job` on a thread the supervisor owns and joins when it ends (a
    // measurement); a job must end soon once orders_given() changes.
    void run_task(std::function<void()> job);

    // The machine woke from sleep (told by a window): the running core is
    // looked at again, as on any event of the network watch.
    void resumed();

    // Runs `job` on the worker, after every order taken so far and before
    // any taken later, and waits for it.
    void in_turn(const std::function<void()>& job);
    // The held core's process id; -1 when none.
    std::int64_t held_pid() const { return held_pid_.load(); }

private:
    struct StartOrder;
    struct Order;

    // Queues an order; answers its number (0 for one that has none).
    std::uint64_t take(Order order);
    void work();
    void serve(const Order& order);
    void run_start(const StartOrder& order);
    bool steer_running(const std::string& text);
    void launch_and_confirm(const StartOrder& order);
    bool replaced_while_confirming(const std::string& text);
    // `grace`: how long the core may take to take down its routes; a core
    // that does not answer gets none.
    void end_core(std::chrono::milliseconds grace = kEndGrace);
    void release_child(std::chrono::milliseconds grace = kEndGrace);
    void publish();

    // Staying connected: the worker looks at a confirmed core again on every
    // event of the watch, on a slow clock, and when it ends unasked; what it
    // saw goes to the heal policy, whose decision the worker carries out.
    void on_network_event(const platform::NetworkEvent& event);
    void watch_network();
    void feel_pulse(const Controller& controller);
    void look_again();
    void act_on(const Seen& seen);
    void check_node();
    void node_checked(std::uint64_t generation, bool answered, const std::string& node);
    void core_ended_unasked();
    void give_up(const std::string& why, std::chrono::milliseconds grace);
    void reconnect(const std::string& why, std::chrono::milliseconds pause, std::chrono::milliseconds grace);
    bool wait_unless_ordered(std::chrono::milliseconds pause);
    void set_reconnecting(std::string why);
    void set_given_up(std::string why);
    void set_node(std::optional<bool> ok, std::string name);

    // The worker's own: only it touches these.
    std::optional<platform::Process> child_;
    platform::EndNotice end_notice_;
    bool closed_ = false;                              // the exit came: nothing starts any more
    bool reset_hung_ = false;                          // the proxy reset tool had to be ended once
    bool confirmed_ = false;                           // the held core was confirmed routing
    std::shared_ptr<const StartOrder> running_order_;  // what the held core runs, steered text included
    HealHistory heals_;                                // what the heal policy keeps
    std::optional<platform::RoadSnapshot> road_;       // the held core's road as first seen
    // The confirmed core's pulse: its silence (a hung core) asks for a look.
    std::unique_ptr<CorePulse> pulse_;
    // Since when a pulse that fell silent has been silent, as steady_clock
    // ticks; 0 when it did not fall silent.
    std::atomic<std::chrono::steady_clock::rep> silent_since_{0};
    int node_failures_ = 0;
    bool node_check_running_ = false;
    std::uint64_t core_generation_ = 0;  // a new or steered core: older node checks are stale
    std::optional<std::chrono::steady_clock::time_point> next_look_;

    CurrentRun run_;
    std::atomic<std::int64_t> held_pid_{-1};
    // A confirmed core that ends is brought back unless the worker gave up:
    // until the worker has seen to it, its end reads as a reconnect.
    std::atomic<bool> heals_ends_{false};

    std::mutex m_;
    std::condition_variable wake_;  // an order came
    std::deque<Order> queue_;
    // The latest order's number: changed under the lock, read without it.
    std::atomic<std::uint64_t> taken_{0};
    bool in_progress_start_ = false;
    bool in_progress_stop_ = false;
    bool look_queued_ = false;     // a look again is waiting in the queue
    std::string reconnecting_;     // why the worker is bringing the connection back; empty when not
    std::string given_up_;         // why the worker stopped healing the connection; empty when not
    std::optional<bool> node_ok_;  // what the node's checks say
    std::string node_;

    std::mutex publish_m_;
    Observer observer_;
    std::optional<CoreHealth> published_;

    // The network watch, built on a task the first time a core routes (a
    // slow system bus must not hold up a start) and kept while the
    // supervisor lives.
    std::mutex watcher_m_;
    bool watch_wanted_ = false;
    std::unique_ptr<platform::NetworkWatcher> watcher_;

    std::mutex tasks_m_;
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> tasks_;

    std::thread worker_;  // last: started once everything above exists
};

}  // namespace reda::core
