// NetworkWatcher on Windows: the IP helper's interface and route
// notifications and the power manager's suspend/resume notification call in
// on threads of the system's; they only queue what they saw, and one thread
// of ours turns the queue into events (reading the interface's alias and
// state) and calls the handler.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/network_events.h"
#include "platform/win32/wide.h"

// From the SDK's powerbase.h, which MinGW-w64's headers lack; powrprof.dll
// exports both functions (Windows 8 and later).
extern "C" {
typedef ULONG CALLBACK ResumeCallback(PVOID context, ULONG type, PVOID setting);
struct SuspendResumeSubscription {
    ResumeCallback* callback;
    PVOID context;
};
DWORD WINAPI PowerRegisterSuspendResumeNotification(DWORD flags, HANDLE recipient, HPOWERNOTIFY* registration);
DWORD WINAPI PowerUnregisterSuspendResumeNotification(HPOWERNOTIFY registration);
}

namespace reda::platform {
namespace {

// DEVICE_NOTIFY_CALLBACK: the recipient is a SuspendResumeSubscription.
constexpr DWORD notify_by_callback = 2;

struct Pending {
    NetworkEvent::Kind kind = NetworkEvent::Kind::resumed;
    std::uint64_t luid = 0;
    bool deleted = false;
};

struct Interface {
    std::string alias;
    bool up = false;
};

// The interface's alias and whether it is up, when it still exists.
std::optional<Interface> look_up(std::uint64_t luid) {
    MIB_IF_ROW2 row{};
    row.InterfaceLuid.Value = luid;
    if (::GetIfEntry2(&row) != NO_ERROR) return std::nullopt;
    return Interface{win32::narrow(row.Alias), row.OperStatus == IfOperStatusUp};
}

}  // namespace

struct NetworkWatcher::State {
    Handler handler;
    std::mutex mutex;
    std::condition_variable woken;
    std::deque<Pending> queue;
    bool stopping = false;
    std::thread thread;
    // What the watcher's thread last knew of each interface, so that a
    // removed one is named and a change that leaves it up or down as it was
    // stays quiet. Only that thread and the constructor touch it.
    std::map<std::uint64_t, Interface> interfaces;
    HANDLE interface_notification = nullptr;
    HANDLE route_notification = nullptr;
    HPOWERNOTIFY power_notification = nullptr;
    SuspendResumeSubscription subscription{};

    void post(const Pending& pending) {
        std::lock_guard lock(mutex);
        if (stopping) return;
        // The same news twice before it is handled (one per address family,
        // or a resume told by the window as well) is one event.
        for (const auto& queued : queue)
            if (queued.kind == pending.kind && queued.luid == pending.luid && queued.deleted == pending.deleted) return;
        queue.push_back(pending);
        woken.notify_one();
    }

    void run();
    void handle(const Pending& pending);

    static VOID NETIOAPI_API_ on_interface(PVOID context, PMIB_IPINTERFACE_ROW row, MIB_NOTIFICATION_TYPE type) {
        if (row == nullptr) return;
        static_cast<State*>(context)->post(
            {NetworkEvent::Kind::link_changed, row->InterfaceLuid.Value, type == MibDeleteInstance});
    }
    // A route added, changed or removed (the core's own among them): the
    // road is worth a look.
    static VOID NETIOAPI_API_ on_route(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE type) {
        if (type == MibInitialNotification) return;
        static_cast<State*>(context)->post({NetworkEvent::Kind::network_changed, 0, false});
    }
    static ULONG CALLBACK on_power(PVOID context, ULONG type, PVOID) {
        if (type == PBT_APMRESUMEAUTOMATIC) static_cast<State*>(context)->post({NetworkEvent::Kind::resumed, 0, false});
        return ERROR_SUCCESS;
    }
};

void NetworkWatcher::State::handle(const Pending& pending) {
    if (pending.kind != NetworkEvent::Kind::link_changed) {
        handler({pending.kind, {}, false});
        return;
    }
    auto known = interfaces.find(pending.luid);
    const auto now = pending.deleted ? std::nullopt : look_up(pending.luid);
    if (!now) {
        // Gone, perhaps before its name could be read: the last name known.
        std::string last = known != interfaces.end() ? known->second.alias : std::string();
        if (known != interfaces.end()) interfaces.erase(known);
        handler({NetworkEvent::Kind::link_changed, last, false});
        return;
    }
    if (known == interfaces.end()) {
        interfaces.emplace(pending.luid, *now);
        handler({NetworkEvent::Kind::link_changed, now->alias, now->up});
        return;
    }
    if (known->second.alias != now->alias) {
        handler({NetworkEvent::Kind::link_changed, known->second.alias, false});
        known->second = *now;
        handler({NetworkEvent::Kind::link_changed, now->alias, now->up});
        return;
    }
    if (known->second.up != now->up) {
        known->second.up = now->up;
        handler({NetworkEvent::Kind::link_changed, now->alias, now->up});
    }
}

void NetworkWatcher::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        woken.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        Pending next = queue.front();
        queue.pop_front();
        lock.unlock();
        handle(next);
        lock.lock();
    }
}

NetworkWatcher::NetworkWatcher(Handler on_event) : state_(std::make_unique<State>()) {
    State* state = state_.get();
    state->handler = std::move(on_event);
    MIB_IF_TABLE2* table = nullptr;
    if (::GetIfTable2(&table) == NO_ERROR && table != nullptr) {
        for (ULONG i = 0; i < table->NumEntries; ++i) {
            const MIB_IF_ROW2& row = table->Table[i];
            state->interfaces[row.InterfaceLuid.Value] = {win32::narrow(row.Alias), row.OperStatus == IfOperStatusUp};
        }
        ::FreeMibTable(table);
    }
    try {
        state->thread = std::thread([state] { state->run(); });
    } catch (const std::system_error&) {
        return;
    }
    if (::NotifyIpInterfaceChange(AF_UNSPEC, &State::on_interface, state, FALSE, &state->interface_notification) !=
        NO_ERROR)
        state->interface_notification = nullptr;
    if (::NotifyRouteChange2(AF_UNSPEC, &State::on_route, state, FALSE, &state->route_notification) != NO_ERROR)
        state->route_notification = nullptr;
    state->subscription = {&State::on_power, state};
    if (::PowerRegisterSuspendResumeNotification(notify_by_callback, &state->subscription,
                                                 &state->power_notification) != ERROR_SUCCESS)
        state->power_notification = nullptr;
}

NetworkWatcher::~NetworkWatcher() {
    // Stopped first, so that a callback under way queues nothing; the IP
    // helper waits for such a callback before it lets go, and the power
    // manager is taken to do the same, so none runs once State is gone.
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->woken.notify_one();
    }
    if (state_->interface_notification != nullptr) ::CancelMibChangeNotify2(state_->interface_notification);
    if (state_->route_notification != nullptr) ::CancelMibChangeNotify2(state_->route_notification);
    if (state_->power_notification != nullptr) ::PowerUnregisterSuspendResumeNotification(state_->power_notification);
    if (state_->thread.joinable()) state_->thread.join();
}

bool NetworkWatcher::watches_links() const { return state_->interface_notification != nullptr; }

bool NetworkWatcher::watches_resume() const { return state_->power_notification != nullptr; }

void NetworkWatcher::notify_resumed() {
    if (state_->thread.joinable()) state_->post({NetworkEvent::Kind::resumed, 0, false});
}

}  // namespace reda::platform
