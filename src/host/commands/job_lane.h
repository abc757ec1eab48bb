// One thread that runs jobs one at a time, in the order they were handed
// over. The shell runs the page's commands on one, so a command never holds
// the window's thread; the host runs its account calls on another, so a slow
// portal never holds up the core's commands.
#pragma once

#include <functional>
#include <memory>

namespace reda::host {

class JobLane {
public:
    using Job = std::function<void()>;

    JobLane();
    JobLane(const JobLane&) = delete;
    JobLane& operator=(const JobLane&) = delete;
    // The one place where the thread ends: it is closed, and joined once the
    // job it runs, if any, has returned. Jobs are bounded (an HTTP exchange
    // by its time-outs, and sooner once exchanges are abandoned at exit).
    ~JobLane();

    // Queues a job behind the others; false once closed (the job is dropped).
    bool submit(Job job);

    // From now on nothing more runs: queued jobs are dropped unrun and later
    // submissions refused. A job already running goes on to its end; it can
    // ask `closed()` before it hands anything back.
    void close();
    bool closed() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace reda::host
