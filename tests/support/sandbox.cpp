// The parts of the sandbox that are the same on both platforms.
#include "sandbox.h"

#include <sstream>

#include "sandbox_os.h"

namespace reda::test {

// Keeps only the first value seen. A second `set` of the same variable would otherwise save the
// sandbox's own value and restore that at the end.
void Sandbox::remember(const std::string& k) {
    if (!saved_.count(k)) saved_[k] = os::get_env(k);
}

void Sandbox::restore_env() {
    // A variable that was unset before is stored as nullopt, so putting it back removes it.
    for (auto& [k, v] : saved_) os::put_env(k, v);
    saved_.clear();
}

void Sandbox::set(const std::string& k, const std::string& v) {
    remember(k);
    os::put_env(k, v);
}

void Sandbox::unset(const std::string& k) {
    remember(k);
    os::put_env(k, std::nullopt);
}

void Sandbox::place_geodata(const fs::path& dir) {
    // The folder must exist already, as opening a file for writing does not create its parents.
    for (const char* name : {"GeoSite.dat", "Country.mmdb"}) std::ofstream(dir / name) << "stand-in geodata";
}

// Empty while nothing has been recorded, because a missing file reads as no lines.
std::vector<std::string> Sandbox::events() const { return lines(root / "events"); }

std::vector<std::string> proxy_resets(int times) {
    std::vector<std::string> lines;
    for (int i = 0; i < times; ++i) {
        // Looks at the first character, so an empty text adds no line. Two resets give read, off,
        // read, off where the setting is read, and off, off where it is not.
        if (*kProxyReadEvent) lines.emplace_back(kProxyReadEvent);
        lines.emplace_back(kProxyOffEvent);
    }
    return lines;
}

// Takes the number after "run ", so "run 41" gives 41. Cores that have since ended stay in the
// list, in the order they were recorded.
std::vector<int> Sandbox::started_pids() const {
    std::vector<int> pids;
    for (auto& e : events())
        if (e.rfind("run ", 0) == 0) pids.push_back(std::stoi(e.substr(4)));
    return pids;
}

// A line end at the end of the file adds no empty last line, but empty lines in between are kept:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Sandbox::lines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// Returns the bytes unchanged, carriage returns included, and an empty string for a file that
// cannot be opened.
std::string Sandbox::read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The variables the fakes and the stand-in core read: the sandbox points the
// records at its own folder and clears every behaviour a test may switch on.
void Sandbox::reset_stand_in_env() {
    set("FAKE_TOOL_LOG", text(root / "events"));
    set("STAND_IN_RECORD", text(root / "events"));
    set("DIZOZE_ROVADE", STAND_IN_CORE);
    // Going through `unset` also saves each value, so one exported in the shell running the tests
    // cannot change a fake's behaviour and is still there afterwards.
    for (const char* k :
         {"FAKE_TOOL_EXIT", "FAKE_TOOL_OUT", "STAND_IN_MODE", "STAND_IN_TERM_DELAY_MS", "STAND_IN_EXIT_CODE",
          "STAND_IN_EXIT_TEXT", "STAND_IN_EXIT_REPEAT", "STAND_IN_EXIT_AFTER_MS", "STAND_IN_EXIT_SIGNAL",
          "STAND_IN_CONTROLLER_AFTER_MS", "STAND_IN_HANDLER_AFTER_MS", "STAND_IN_NO_PARENT_DEATH", "STAND_IN_STEER",
          "STAND_IN_TUN", "STAND_IN_TUN_ERROR", "STAND_IN_MIXED_TAKEN"})
        unset(k);
}

}  // namespace reda::test
