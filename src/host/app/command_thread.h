// The one thread that runs the page's commands: one at a time, in the order
// they were handed over, never on the window's thread, so a slow command
// (a login against a slow portal) never freezes the window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace reda::host {

class CommandThread {
public:
    using Job = std::function<void()>;

    CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;
    // The one place where the thread ends: it is closed, then joined once it
    // is idle. A job still running after `grace` (a login blocked in its HTTP
    // exchange for up to 40 s) does not hold up the exit: the thread is let
    // go, keeping only what it shares with this object, and ends with the
    // process.
    ~CommandThread();

    // Queues a job behind the others; false once closed (the job is dropped).
    bool submit(Job job);

    // From now on nothing more runs: queued jobs are dropped unrun and later
    // submissions refused. A job already running goes on to its end; it can
    // ask `closed()` before it hands anything back.
    void close();
    bool closed() const;

    // How long the destructor waits for a running job.
    static constexpr std::chrono::milliseconds grace{200};

private:
    struct State;
    static void work(const std::shared_ptr<State>& s);
    std::shared_ptr<State> state_;
};

}  // namespace reda::host
