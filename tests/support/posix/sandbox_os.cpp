// The sandbox on POSIX: a fresh folder under /tmp whose run/ is
// XDG_RUNTIME_DIR, and the fake tools' folder first on PATH.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "sandbox.h"
#include "sandbox_os.h"

namespace reda::test {

const char* const kStandInVersionLine = "Stand-in Core v1.2.3 linux amd64";

const char* const kProxyOffEvent = "gsettings set org.gnome.system.proxy mode none";
const char* const kProxyReadEvent = "gsettings get org.gnome.system.proxy mode";

std::string text(const fs::path& p) { return p.string(); }

// Copies the value, since a later setenv may invalidate the pointer getenv returned. A variable
// set to nothing comes back as an empty string, an unset one as nullopt.
std::optional<std::string> os::get_env(const std::string& k) {
    const char* v = std::getenv(k.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void os::put_env(const std::string& k, const std::optional<std::string>& v) {
    if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
    else
        ::unsetenv(k.c_str());
}

Sandbox::Sandbox() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/reda-test-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "run");
    set("XDG_RUNTIME_DIR", (root / "run").string());
    set("PATH", std::string(FAKES_DIR) + ":/usr/bin:/bin");
    // Needs `root` to be set already, as the record file's path is built from it.
    reset_stand_in_env();
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
    restore_env();
}

// Only names the folder under XDG_RUNTIME_DIR; it does not create it.
fs::path Sandbox::runtime_dir() const { return root / "run" / "vavaze-raru"; }

// With the 10 ms step in `eventually` this is 500 tries. Only the sleeps are counted, so a slow
// condition makes the wait longer.
std::chrono::milliseconds Sandbox::patience() { return std::chrono::seconds(5); }

// Signal 0 delivers nothing and only checks that the pid can be signalled. A zombie still counts
// as alive until its parent has waited for it.
bool Sandbox::alive(int pid) { return ::kill(pid, 0) == 0; }

std::vector<int> Sandbox::own_children() {
    std::vector<int> kids;
    for (auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read; it is then passed over.
        if (!std::getline(stat, line)) continue;
        // The process name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one. From "41 (a) b) S 7 1" the rest is "S 7 1", which
        // gives state S and parent 7.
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

std::string Sandbox::describe(const std::vector<int>& pids) {
    std::string out;
    for (int pid : pids) {
        // For a process that is already gone the name stays empty and only its pid is shown.
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        out += (out.empty() ? "" : ", ") + std::to_string(pid) + " " + name;
    }
    return out;
}

}  // namespace reda::test
