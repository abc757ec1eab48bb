/*
 * Runs a callback when logind says the machine has woken, heard over the system bus. The
 * constructor opens the connection and subscribes; the caller then polls with fd(), events() and
 * timeout_ms() and calls process(), which dispatches to the two static handlers. They share
 * owner_: on_owner_changed keeps it current and on_sleep checks each signal's sender against it.
 */
#include "platform/posix/resume_events.h"

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <cstring>

namespace reda::platform::posix {
namespace {

constexpr const char* login_name = "org.freedesktop.login1";
constexpr const char* bus_name = "org.freedesktop.DBus";
constexpr const char* owner_rule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.login1'";
// A bus that takes longer than this to answer is not worth waiting for.
constexpr std::uint64_t call_timeout_usec = 2'000'000;

// Empty when the call fails, which includes nobody owning the name. The constructor carries on
// even so: on_sleep then ignores signals until on_owner_changed fills in an owner.
std::string current_owner(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string owner;
    if (sd_bus_call_method(bus, bus_name, "/org/freedesktop/DBus", bus_name, "GetNameOwner", &error, &reply, "s",
                           login_name) >= 0) {
        const char* name = nullptr;
        // The string read belongs to the reply, so it is copied before the reply is released.
        if (sd_bus_message_read(reply, "s", &name) >= 0 && name != nullptr) owner = name;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owner;
}

}  // namespace

ResumeEvents::ResumeEvents(std::function<void()> on_resumed) : on_resumed_(std::move(on_resumed)) {
    Bus bus;
    if (sd_bus_open_system(bus.put()) < 0 || !bus) return;
    sd_bus_set_method_call_timeout(bus.get(), call_timeout_usec);
    // Who owns logind's name is followed from before it is first asked, so
    // no change falls between the answer and the subscription.
    if (sd_bus_add_match(bus.get(), nullptr, owner_rule, &ResumeEvents::on_owner_changed, this) < 0) return;
    owner_ = current_owner(bus.get());
    // The bus keeps `this` for as long as it lives, so the object must stay at one address; its
    // copy operations are deleted.
    if (sd_bus_match_signal(bus.get(), nullptr, login_name, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "PrepareForSleep", &ResumeEvents::on_sleep, this) < 0)
        return;
    // Set last, so valid() is true only with both subscriptions in place. On an earlier return the
    // local Bus closes the connection.
    bus_ = std::move(bus);
}

int ResumeEvents::fd() const { return sd_bus_get_fd(bus_.get()); }

short ResumeEvents::events() const {
    int wanted = sd_bus_get_events(bus_.get());
    return wanted < 0 ? POLLIN : static_cast<short>(wanted);
}

int ResumeEvents::timeout_ms() const {
    std::uint64_t until = 0;
    // The deadline is an absolute CLOCK_MONOTONIC time in microseconds, and UINT64_MAX means there
    // is none.
    if (sd_bus_get_timeout(bus_.get(), &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t now_usec =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    if (until <= now_usec) return 0;
    // Rounded up, so the wait does not end just short of the deadline and spin.
    const std::uint64_t ms = (until - now_usec + 999) / 1000;
    // With 1500 microseconds left, (1500 + 999) / 1000 gives 2 ms. The cap of one minute also
    // keeps the value within an int.
    return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

void ResumeEvents::process() {
    if (!bus_) return;
    int result = 0;
    // A positive result means something was handled and more may be queued inside the library,
    // where poll on the descriptor would not show it.
    while ((result = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
    if (result < 0 || sd_bus_is_open(bus_.get()) <= 0) bus_.reset();
}

int ResumeEvents::on_sleep(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* events = static_cast<ResumeEvents*>(self);
    const char* sender = sd_bus_message_get_sender(message);
    if (sender == nullptr || events->owner_.empty() || events->owner_ != sender) return 0;
    // Starts as going to sleep, so only a value really read as false runs the callback.
    int going_to_sleep = 1;
    if (sd_bus_message_read(message, "b", &going_to_sleep) < 0) return 0;
    if (!going_to_sleep) events->on_resumed_();
    return 0;
}

int ResumeEvents::on_owner_changed(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* events = static_cast<ResumeEvents*>(self);
    const char* sender = sd_bus_message_get_sender(message);
    if (sender == nullptr || std::strcmp(sender, bus_name) != 0) return 0;
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (name != nullptr && std::strcmp(name, login_name) == 0) events->owner_ = new_owner != nullptr ? new_owner : "";
    return 0;
}

}  // namespace reda::platform::posix
