// A dbus-daemon of a test's own standing in for the system bus, and what a
// test does on it: connect, send logind's PrepareForSleep, find and ping the
// other connections.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Starts a throwaway dbus-daemon, points DBUS_SYSTEM_BUS_ADDRESS at it and offers helpers that act
// on connections to it. The constructor writes a configuration, spawns the daemon and waits for
// the address it prints; any failure leaves that address empty, which running() reports, so a test
// checks it first. The variable belongs to the whole process, so the bus must be up before the
// code under test looks for the system bus. The helpers take a raw sd_bus, which a test gets from
// connect() and can hand to Connection to own.
extern char** environ;

namespace reda::test {

namespace fs = std::filesystem;

// A dbus-daemon of the test's own that anyone may connect to and own any
// name on, named by DBUS_SYSTEM_BUS_ADDRESS while it lives.
class PrivateSystemBus {
public:
    // Each early return leaves a complete object, so the destructor still runs and clears up
    // whatever had been made by then.
    PrivateSystemBus() {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/reda-bus-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the daemon reads it.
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
        // Close-on-exec keeps both ends out of the daemon; it gets only the copy made below as
        // descriptor 3, the number --print-address names.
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
        // Our write end is already closed, so a daemon that dies early shows as end of file
        // instead of using up the whole wait.
        if (pid_ > 0) address_ = first_line(out[0]);
        ::close(out[0]);
        if (address_.empty()) return;
        // Copied, because the setenv below may invalidate the pointer getenv gave.
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSystemBus() {
        // A non-empty address means the constructor got as far as changing the variable; otherwise
        // there is nothing to restore.
        if (!address_.empty()) {
            if (saved_)
                ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
            else
                ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        // The daemon goes before the directory that holds its socket and configuration.
        stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // Stays true after stop(), which ends the daemon but keeps the address for the destructor's
    // check.
    bool running() const { return !address_.empty(); }

    // Ends the daemon and waits until it has exited. A test may call it early: pid_ is then -1,
    // and the destructor's own call does nothing.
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
        // Both settings must come before the start. Being a bus client makes sd-bus say Hello,
        // which is how the connection gets its unique name.
        if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        // In microseconds, so 5 s: a peer that never answers fails the call instead of hanging the
        // test.
        sd_bus_set_method_call_timeout(bus, 5'000'000);
        // The caller owns the reference.
        return bus;
    }

private:
    // The daemon's address, the line it prints once it listens (5 s at most).
    static std::string first_line(int fd) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of 100 ms, so the deadline is looked at again even when nothing
            // arrives.
            if (::poll(&p, 1, 100) <= 0) continue;
            char chunk[256];
            ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, static_cast<size_t>(got));
        }
        auto end = text.find('\n');
        // Text cut off before its newline counts as no address, since it could be a partial one.
        return end == std::string::npos ? std::string() : text.substr(0, end);
    }

    fs::path dir_;
    pid_t pid_ = -1;
    std::string address_;
    // Empty when the variable was not set at all, so that the destructor unsets it rather than
    // leaving it blank.
    std::optional<std::string> saved_;
};

// Flushes before closing, so messages still queued are sent. unique_ptr skips the deleter for
// null, so a refused connect() can be held too.
struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Connection = std::unique_ptr<sd_bus, BusUnref>;

// PrepareForSleep from `bus`, to everyone or to `destination` alone.
inline void prepare_for_sleep(sd_bus* bus, bool going_to_sleep, const char* destination = nullptr) {
    sd_bus_message* m = nullptr;
    // A failed ASSERT returns from this helper alone; the calling test goes on unless it checks
    // for a fatal failure.
    ASSERT_GE(sd_bus_message_new_signal(bus, &m, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                        "PrepareForSleep"),
              0);
    if (destination != nullptr) {
        ASSERT_GE(sd_bus_message_set_destination(m, destination), 0);
    }
    // A D-Bus boolean is passed to sd-bus as an int, hence 1 or 0 rather than the bool.
    ASSERT_GE(sd_bus_message_append(m, "b", going_to_sleep ? 1 : 0), 0);
    ASSERT_GE(sd_bus_send(bus, m, nullptr), 0);
    sd_bus_message_unref(m);
    // Sends the signal out before returning, so that a later ping() on the same connection comes
    // after it.
    ASSERT_GE(sd_bus_flush(bus), 0);
}

// The unique names on the bus other than `except`.
inline std::vector<std::string> other_connections(sd_bus* bus, const std::vector<std::string>& except) {
    std::vector<std::string> names;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           &error, &reply, "") >= 0) {
        char** all = nullptr;
        if (sd_bus_message_read_strv(reply, &all) >= 0 && all != nullptr) {
            for (char** n = all; *n != nullptr; ++n) {
                std::string name = *n;
                // ListNames mixes both sorts of name: ":1.4" is a unique one and is kept,
                // "org.freedesktop.DBus" is dropped.
                if (name[0] == ':' && std::find(except.begin(), except.end(), name) == except.end())
                    names.push_back(name);
                // The array and each string in it belong to the caller, so skipped names are freed
                // as well.
                std::free(*n);
            }
            std::free(all);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // Also empty when the call failed, which a caller cannot tell from there being no other
    // connection.
    return names;
}

// Pings `peer` from `bus`: once the answer is back, `peer` has handled every
// message `bus` sent it before.
inline bool ping(sd_bus* bus, const std::string& peer) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // An error reply or a timeout gives a negative result, so true means that the peer really
    // answered.
    int r = sd_bus_call_method(bus, peer.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "");
    sd_bus_error_free(&error);
    return r >= 0;
}

// The name belongs to the connection, so a copy is returned; an empty one means it could not be
// had.
inline std::string unique_name(sd_bus* bus) {
    const char* name = nullptr;
    return sd_bus_get_unique_name(bus, &name) >= 0 && name != nullptr ? name : "";
}

}  // namespace reda::test
