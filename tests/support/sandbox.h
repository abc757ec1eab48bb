// A private world for one test, the same to every test on both platforms: its
// own runtime directory, the fake system tools where the program search finds
// them first, and the stand-in core named by DIZOZE_ROVADE. Every variable it
// touches is restored when it goes out of scope. What differs between the
// platforms (where the runtime directory is, how processes are seen) lives in
// posix/sandbox_os.cpp and win32/sandbox_os.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace reda::test {

namespace fs = std::filesystem;

// A path as UTF-8 text, the way the host shows paths.
std::string text(const fs::path& p);

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    void set(const std::string& k, const std::string& v);
    void unset(const std::string& k);

    fs::path runtime_dir() const;
    fs::path config_file() const { return runtime_dir() / "config.yaml"; }
    fs::path log_file() const { return runtime_dir() / "mihomo.log"; }
    // Placeholder geodata in `dir`: the host starts no core that has none anywhere.
    static void place_geodata(const fs::path& dir);

    // The lines the fake tools and the stand-in core recorded, in order.
    std::vector<std::string> events() const;
    // Pids of every core the stand-in recorded as started.
    std::vector<int> started_pids() const;
    // The configuration text the stand-in core `pid` was started with.
    std::string started_config(int pid) const { return read(root / ("events." + std::to_string(pid) + ".yaml")); }

    // A file's lines, without their line ends (LF or CRLF).
    static std::vector<std::string> lines(const fs::path& p);
    static std::string read(const fs::path& p);

    static bool alive(int pid);
    // Processes whose parent is this test process: once the host has ended
    // what it started, there must be none (on POSIX zombies count).
    static std::vector<int> own_children();
    // "pid name" for each of `pids`, for a failure message that says which
    // child outlived its owner.
    static std::string describe(const std::vector<int>& pids);

    // Polls until `cond` holds or the platform's patience (a few seconds;
    // Wine starts processes slowly) has run out.
    template <class F>
    static bool eventually(F cond) {
        const auto step = std::chrono::milliseconds(10);
        for (auto waited = std::chrono::milliseconds(0); waited < patience(); waited += step) {
            if (cond()) return true;
            std::this_thread::sleep_for(step);
        }
        return cond();
    }

    fs::path root;

private:
    static std::chrono::milliseconds patience();
    void remember(const std::string& k);
    void restore_env();
    void reset_stand_in_env();
    // Every variable touched, with the value it had before (none: unset).
    std::map<std::string, std::optional<std::string>> saved_;
};

// The first line the stand-in core prints for -v on this platform.
extern const char* const kStandInVersionLine;
// The line the fake system tool records when the host switches the system
// proxy off, and the line of the read of the proxy setting that comes first
// where the host reads it (empty where it does not).
extern const char* const kProxyOffEvent;
extern const char* const kProxyReadEvent;
// The lines of `times` resets of the system proxy, in order.
std::vector<std::string> proxy_resets(int times);

}  // namespace reda::test
