// The Linux half of NetworkWatcher that hears the machine wake: logind's
// PrepareForSleep(false) on the system bus, taken only from the connection
// that owns logind's name right now (a signal anyone else sends, to everyone
// or straight to us, is ignored).
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "common/handle.h"

namespace reda::platform::posix {

// A bus connection; ours has nothing waiting to be sent when it goes.
using Bus = Owned<sd_bus, sd_bus_close_unref>;

class ResumeEvents {
public:
    // Connects and subscribes; an invalid() one without a system bus. Asks
    // the bus a couple of questions, each bounded by a short timeout.
    explicit ResumeEvents(std::function<void()> on_resumed);
    ResumeEvents(const ResumeEvents&) = delete;
    ResumeEvents& operator=(const ResumeEvents&) = delete;

    bool valid() const { return bus_.valid(); }
    // What to poll for and how long at most (-1: no limit), while valid().
    int fd() const;
    short events() const;
    int timeout_ms() const;
    // Handles everything the bus has for us. A connection that broke is
    // dropped: valid() is false from then on, and nothing is retried.
    void process();

private:
    static int on_sleep(sd_bus_message* message, void* self, sd_bus_error* error);
    static int on_owner_changed(sd_bus_message* message, void* self, sd_bus_error* error);

    std::function<void()> on_resumed_;
    // The unique name of logind's connection; empty while nobody owns the name.
    std::string owner_;
    Bus bus_;
};

}  // namespace reda::platform::posix
