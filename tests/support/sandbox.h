// A private world for one test: its own runtime directory, the fake system
// tools first on PATH, and a stand-in core named by DIZOZE_ROVADE. Every
// variable it touches is restored when it goes out of scope.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/scoped_env.h"

namespace reda::test {

namespace fs = std::filesystem;

class Sandbox {
public:
    Sandbox() {
        char tmpl[] = "/tmp/reda-test-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "run");
        set("XDG_RUNTIME_DIR", (root / "run").string());
        set("PATH", std::string(FAKES_DIR) + ":/usr/bin:/bin");
        set("FAKE_TOOL_LOG", (root / "events").string());
        set("STAND_IN_RECORD", (root / "events").string());
        set("DIZOZE_ROVADE", STAND_IN_CORE);
        unset("FAKE_TOOL_EXIT");
        unset("STAND_IN_MODE");
        unset("STAND_IN_TERM_DELAY_MS");
        for (const char* k : {"STAND_IN_EXIT_CODE", "STAND_IN_EXIT_TEXT", "STAND_IN_EXIT_REPEAT",
                              "STAND_IN_EXIT_AFTER_MS", "STAND_IN_EXIT_SIGNAL", "STAND_IN_CONTROLLER_AFTER_MS",
                              "STAND_IN_HANDLER_AFTER_MS", "STAND_IN_NO_PARENT_DEATH", "STAND_IN_STEER"})
            unset(k);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void set(const std::string& k, const std::string& v) { env_.set(k, v); }
    void unset(const std::string& k) { env_.unset(k); }

    fs::path runtime_dir() const { return root / "run" / "vavaze-raru"; }
    // Placeholder geodata in `dir`: the host starts no core that has none anywhere.
    static void place_geodata(const fs::path& dir) {
        for (const char* name : {"GeoSite.dat", "Country.mmdb"}) std::ofstream(dir / name) << "stand-in geodata";
    }
    fs::path config_file() const { return runtime_dir() / "config.yaml"; }
    fs::path log_file() const { return runtime_dir() / "mihomo.log"; }

    // The lines the fake tools and the stand-in core recorded, in order.
    std::vector<std::string> events() const { return lines(root / "events"); }

    // Pids of every core the stand-in recorded as started.
    std::vector<int> started_pids() const {
        std::vector<int> pids;
        for (auto& e : events())
            if (e.rfind("run ", 0) == 0) pids.push_back(std::stoi(e.substr(4)));
        return pids;
    }

    static std::vector<std::string> lines(const fs::path& p) {
        std::ifstream in(p);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool alive(int pid) { return ::kill(pid, 0) == 0; }

    // Processes whose parent is this test process, zombies included: once
    // the host has ended what it started, there must be none.
    static std::vector<int> own_children() {
        std::vector<int> kids;
        for (auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            int ppid;
            rest >> state >> ppid;
            if (ppid == ::getpid()) kids.push_back(std::stoi(name));
        }
        return kids;
    }

    // Polls until `cond` holds or about five seconds have passed.
    template <class F>
    static bool eventually(F cond) {
        for (int i = 0; i < 500; ++i) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }

    fs::path root;

private:
    ScopedEnv env_;  // every variable touched is restored when the sandbox ends
};

}  // namespace reda::test
