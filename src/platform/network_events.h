// Events that tell a live connection to look at itself again: a network link
// went away, came or changed up/down (the core's TUN device may be among
// them), the machine's addresses, routes or policy rules changed (an uplink
// swap, or someone removing the core's own), or the machine woke from sleep.
// The watcher only says that something happened; the one who holds the
// connection checks its own device and core (platform/road.h reads it).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace reda::platform {

struct NetworkEvent {
    enum class Kind {
        // A link was removed, added, renamed or went up or down.
        link_changed,
        // An address, a route or a policy rule changed, of either family
        // (on Windows: a route; an uplink swap shows as its interfaces going
        // up or down).
        network_changed,
        // The machine resumed from sleep.
        resumed,
    };
    Kind kind = Kind::link_changed;
    // link_changed: the link's name (on Windows its alias, the name
    // network_device_exists takes). Empty when it is not known: the link was
    // gone before its name could be read, or events were lost and every link
    // is worth a look.
    std::string link;
    // link_changed: whether the link exists and is up after the change.
    bool link_up = false;
};

// Watches for NetworkEvents from the moment its constructor returns until its
// destructor has returned; the constructor may wait a few seconds at worst
// for a slow system bus to answer. The handler runs on the watcher's own
// thread, one event at a time and never after the destructor has returned;
// it should be quick (hand the event on), and must not destroy the watcher.
// The destructor wakes the thread and joins it.
//
// Linux: links, addresses, routes and rules come from rtnetlink in the network
// namespace of the thread that builds the watcher; resume from logind's
// PrepareForSleep(false) on the system bus (DBUS_SYSTEM_BUS_ADDRESS is
// honoured), taken only from the bus connection that owns logind's name.
// Without a system bus the watcher still watches links and never reports
// resume on its own.
// Windows: interface and route changes from the IP helper, resume from the
// power manager's suspend/resume notification.
class NetworkWatcher {
public:
    using Handler = std::function<void(const NetworkEvent&)>;

    explicit NetworkWatcher(Handler on_event);
    ~NetworkWatcher();
    NetworkWatcher(const NetworkWatcher&) = delete;
    NetworkWatcher& operator=(const NetworkWatcher&) = delete;

    // Whether link changes and resume are watched (the system may refuse
    // either, e.g. a container without a system bus).
    bool watches_links() const;
    bool watches_resume() const;

    // Reports `resumed` on the watcher's thread, for a resume learned
    // elsewhere (a window's WM_POWERBROADCAST / PBT_APMRESUMEAUTOMATIC). Safe
    // from any thread; a resume not yet delivered is not reported twice.
    void notify_resumed();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace reda::platform
