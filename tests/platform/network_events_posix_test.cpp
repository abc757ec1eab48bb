// The network watcher on Linux against the real kernel and a real bus: TUN
// links made and removed in a network namespace of the test's own, and
// logind's resume signal sent through a private dbus-daemon by a stand-in
// that owns logind's name (and by one that does not). Needs root and
// /dev/net/tun for the links, dbus-daemon for resume; skipped without them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network_event_recorder.h"

extern char** environ;

using reda::platform::NetworkEvent;
using reda::platform::NetworkWatcher;
using reda::test::NetworkEventRecorder;
using Kind = NetworkEvent::Kind;
namespace fs = std::filesystem;

namespace {

// Runs a program found on PATH and waits for it; its exit status, or -1 when
// it could not start.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This thread in a fresh, empty network namespace while it lives; back in
// the one it came from when it goes, after which the new one vanishes with
// its last user.
class OwnNetworkNamespace {
public:
    OwnNetworkNamespace() : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        entered_ = home_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
    }
    ~OwnNetworkNamespace() {
        if (entered_) ::setns(home_, CLONE_NEWNET);
        if (home_ >= 0) ::close(home_);
    }
    bool entered() const { return entered_; }

private:
    int home_;
    bool entered_ = false;
};

bool can_make_tun_links() { return ::geteuid() == 0 && ::access("/dev/net/tun", R_OK | W_OK) == 0; }

}  // namespace

TEST(NetworkWatcherLinks, ReportsTheLinkThatChangesWithinASecond) {
    if (!can_make_tun_links()) GTEST_SKIP() << "needs root and /dev/net/tun";
    const std::vector<std::string> add = {"ip", "tuntap", "add", "dev", "rw0", "mode", "tun"};
    const std::vector<std::string> up = {"ip", "link", "set", "rw0", "up"};
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> before;
        std::vector<std::string> change;
        Kind kind;
        const char* link;
        bool link_up;
    } cases[] = {
        {"removed", {add}, {"ip", "link", "del", "rw0"}, Kind::link_changed, "rw0", false},
        {"removed while up", {add, up}, {"ip", "link", "del", "rw0"}, Kind::link_changed, "rw0", false},
        {"down", {add, up}, {"ip", "link", "set", "rw0", "down"}, Kind::link_changed, "rw0", false},
        {"up", {add}, up, Kind::link_changed, "rw0", true},
        {"added", {}, add, Kind::link_changed, "rw0", false},
        {"renamed", {add}, {"ip", "link", "set", "rw0", "name", "rw1"}, Kind::link_changed, "rw0", false},
        {"address",
         {add, up},
         {"ip", "address", "add", "192.0.2.1/24", "dev", "rw0"},
         Kind::network_changed,
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnNetworkNamespace scope;
        ASSERT_TRUE(scope.entered());
        for (const auto& step : c.before) ASSERT_EQ(run(step), 0);
        NetworkEventRecorder recorder;
        auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
        ASSERT_TRUE(watcher->watches_links());
        ASSERT_EQ(run(c.change), 0);
        EXPECT_TRUE(recorder.wait_for([&](const NetworkEvent& e) {
            return e.kind == c.kind && e.link == c.link && e.link_up == c.link_up;
        })) << recorder.describe();
        for (auto id : recorder.threads()) EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
    }
}

TEST(NetworkWatcherLinks, HearsOnlyItsOwnNetworkNamespace) {
    if (!can_make_tun_links()) GTEST_SKIP() << "needs root and /dev/net/tun";
    NetworkEventRecorder recorder;
    OwnNetworkNamespace watched;
    ASSERT_TRUE(watched.entered());
    auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
    {
        OwnNetworkNamespace other;
        ASSERT_TRUE(other.entered());
        ASSERT_EQ(run({"ip", "tuntap", "add", "dev", "rw9", "mode", "tun"}), 0);
        ASSERT_EQ(run({"ip", "link", "del", "rw9"}), 0);
    }
    // The kernel tells one socket in order: once a later change in the
    // watched namespace has arrived, one heard from elsewhere would have too.
    ASSERT_EQ(run({"ip", "tuntap", "add", "dev", "rw0", "mode", "tun"}), 0);
    ASSERT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.link == "rw0"; })) << recorder.describe();
    EXPECT_FALSE(recorder.wait_for([](const NetworkEvent& e) { return e.link == "rw9"; }, std::chrono::milliseconds(0)))
        << recorder.describe();
    EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
}

namespace {

// A dbus-daemon of the test's own that anyone may connect to and own any
// name on, named by DBUS_SYSTEM_BUS_ADDRESS while it lives.
class PrivateSystemBus {
public:
    PrivateSystemBus() {
        char pattern[] = "/tmp/reda-bus-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>custom</type>\n"
               "  <listen>unix:path="
            << (dir_ / "socket").string()
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 3);
        const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
        char* argv[] = {const_cast<char*>("dbus-daemon"),       const_cast<char*>(config.c_str()),
                        const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
                        const_cast<char*>("--print-address=3"), nullptr};
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (pid_ > 0) address_ = first_line(out[0]);
        ::close(out[0]);
        if (address_.empty()) return;
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSystemBus() {
        if (!address_.empty()) {
            if (saved_)
                ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
            else
                ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    bool running() const { return !address_.empty(); }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    // A new client connection to this bus; null when refused.
    sd_bus* connect() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return nullptr;
        if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        sd_bus_set_method_call_timeout(bus, 5'000'000);
        return bus;
    }

private:
    // The daemon's address, the line it prints once it listens (5 s at most).
    static std::string first_line(int fd) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char chunk[256];
            ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, static_cast<size_t>(got));
        }
        auto end = text.find('\n');
        return end == std::string::npos ? std::string() : text.substr(0, end);
    }

    fs::path dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::optional<std::string> saved_;
};

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Connection = std::unique_ptr<sd_bus, BusUnref>;

// PrepareForSleep from `bus`, to everyone or to `destination` alone.
void prepare_for_sleep(sd_bus* bus, bool going_to_sleep, const char* destination = nullptr) {
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(bus, &m, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                        "PrepareForSleep"),
              0);
    if (destination != nullptr) {
        ASSERT_GE(sd_bus_message_set_destination(m, destination), 0);
    }
    ASSERT_GE(sd_bus_message_append(m, "b", going_to_sleep ? 1 : 0), 0);
    ASSERT_GE(sd_bus_send(bus, m, nullptr), 0);
    sd_bus_message_unref(m);
    ASSERT_GE(sd_bus_flush(bus), 0);
}

// The unique names on the bus other than `except`.
std::vector<std::string> other_connections(sd_bus* bus, const std::vector<std::string>& except) {
    std::vector<std::string> names;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           &error, &reply, "") >= 0) {
        char** all = nullptr;
        if (sd_bus_message_read_strv(reply, &all) >= 0 && all != nullptr) {
            for (char** n = all; *n != nullptr; ++n) {
                std::string name = *n;
                if (name[0] == ':' && std::find(except.begin(), except.end(), name) == except.end())
                    names.push_back(name);
                std::free(*n);
            }
            std::free(all);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return names;
}

// Pings `peer` from `bus`: once the answer is back, `peer` has handled every
// message `bus` sent it before.
bool ping(sd_bus* bus, const std::string& peer) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus, peer.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "");
    sd_bus_error_free(&error);
    return r >= 0;
}

std::string unique_name(sd_bus* bus) {
    const char* name = nullptr;
    return sd_bus_get_unique_name(bus, &name) >= 0 && name != nullptr ? name : "";
}

}  // namespace

TEST(NetworkWatcherResume, TakesPrepareForSleepOnlyFromLogindsNameOwner) {
    PrivateSystemBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon did not start";
    Connection logind(bus.connect());
    Connection impostor(bus.connect());
    ASSERT_TRUE(logind && impostor);
    ASSERT_GE(sd_bus_request_name(logind.get(), "org.freedesktop.login1", 0), 0);

    NetworkEventRecorder recorder;
    auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
    ASSERT_TRUE(watcher->watches_resume());
    const auto others = other_connections(impostor.get(), {unique_name(logind.get()), unique_name(impostor.get())});
    ASSERT_EQ(others.size(), 1u);
    const std::string& watcher_name = others[0];

    // Someone without logind's name, to everyone and straight to the watcher.
    prepare_for_sleep(impostor.get(), false);
    prepare_for_sleep(impostor.get(), false, watcher_name.c_str());
    ASSERT_TRUE(ping(impostor.get(), watcher_name));
    EXPECT_EQ(recorder.count(Kind::resumed), 0) << recorder.describe();

    // logind going to sleep is no resume; waking is.
    prepare_for_sleep(logind.get(), true);
    prepare_for_sleep(logind.get(), false);
    EXPECT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.kind == Kind::resumed; }));
    ASSERT_TRUE(ping(logind.get(), watcher_name));
    EXPECT_EQ(recorder.count(Kind::resumed), 1) << recorder.describe();
    for (auto id : recorder.threads()) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
}

TEST(NetworkWatcherResume, FollowsLogindToANewConnection) {
    PrivateSystemBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon did not start";
    NetworkEventRecorder recorder;
    // logind appears only after the watcher has started.
    auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
    ASSERT_TRUE(watcher->watches_resume());
    Connection logind(bus.connect());
    ASSERT_TRUE(logind);
    ASSERT_GE(sd_bus_request_name(logind.get(), "org.freedesktop.login1", 0), 0);
    const auto others = other_connections(logind.get(), {unique_name(logind.get())});
    ASSERT_EQ(others.size(), 1u);
    // The owner change reaches the watcher before this ping does.
    ASSERT_TRUE(ping(logind.get(), others[0]));
    prepare_for_sleep(logind.get(), false);
    EXPECT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.kind == Kind::resumed; }))
        << recorder.describe();
    EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
}

TEST(NetworkWatcherResume, WithoutASystemBusStillWatchesLinks) {
    PrivateSystemBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon did not start";
    NetworkEventRecorder recorder;
    {
        // A bus that goes away while watched is dropped, not polled forever.
        auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
        ASSERT_TRUE(watcher->watches_resume());
        bus.stop();
        bool dropped = false;
        for (int i = 0; i < 200 && !dropped; ++i) {
            dropped = !watcher->watches_resume();
            if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(dropped);
        EXPECT_TRUE(watcher->watches_links());
        EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
    }
    {
        // No bus at the address at all.
        auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
        EXPECT_FALSE(watcher->watches_resume());
        EXPECT_TRUE(watcher->watches_links());
        watcher->notify_resumed();
        EXPECT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.kind == Kind::resumed; }));
        EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
    }
}
