// A stand-in proxy core for tests and benchmarks. It honours the two command
// lines a real core is run with:
//   -v        prints a version line and exits (STAND_IN_MODE picks a variant:
//             "crlf" (default), "empty", "fail" = exit 1, "hang" = never exit)
//   -f PATH   records its arguments and the config text, writes one line of
//             output, then runs until it is ended
// STAND_IN_RECORD names a file that gets one line per event ("run PID ARGS",
// "term PID"); the config is copied next to it as RECORD.PID.yaml and the
// core home it was given (CLASH_HOME_DIR) written as RECORD.PID.home.
// STAND_IN_TERM_DELAY_MS makes it take that long to end after SIGTERM; a
// copy or link whose name contains "slow" takes kSlowTermDelayMs unless that
// variable says otherwise.
// STAND_IN_EXIT_CODE turns -f into a core that ends on its own: it writes
// STAND_IN_EXIT_TEXT (repeated STAND_IN_EXIT_REPEAT times; nothing when
// unset) as its only output, waits STAND_IN_EXIT_AFTER_MS, and exits with
// that code, or raises the signal STAND_IN_EXIT_SIGNAL when that is set.
// STAND_IN_NO_PARENT_DEATH=1 drops the parent-death signal it was started
// with, as Linux does for a core that carries file capabilities.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "shared/stand_in_controller.h"

namespace {

std::string record_path() {
    const char* r = std::getenv("STAND_IN_RECORD");
    return r ? r : "";
}

void append_record(const std::string& line) {
    const std::string path = record_path();
    if (path.empty()) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
    ::close(fd);
}

// Long enough that a test sees the core still ending after it has polled for
// the "term" record and asked the host its questions (a few milliseconds,
// tens on a loaded machine), short enough not to dominate the suite.
constexpr int kSlowTermDelayMs = 500;

char term_line[64];
char term_record[4096];
int term_delay_ms = 0;

void on_term(int) {
    int fd = term_record[0] ? ::open(term_record, O_WRONLY | O_APPEND) : -1;
    if (fd >= 0) {
        (void)!::write(fd, term_line, std::strlen(term_line));
        ::close(fd);
    }
    if (term_delay_ms > 0) ::usleep(static_cast<useconds_t>(term_delay_ms) * 1000);
    ::_exit(0);
}

int version(const std::string& mode) {
    if (mode == "hang") {
        for (;;) ::pause();
    }
    if (mode == "empty") return 0;
    std::fputs("Stand-in Core v1.2.3 linux amd64\r\nbuilt for tests\n", stdout);
    std::fputs("a line on stderr that nobody reads\n", stderr);
    return mode == "fail" ? 1 : 0;
}

void drop_parent_death_signal() { ::prctl(PR_SET_PDEATHSIG, 0); }

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

int end_on_own(int code) {
    if (const char* text = std::getenv("STAND_IN_EXIT_TEXT")) {
        for (int i = env_int("STAND_IN_EXIT_REPEAT", 1); i > 0; --i) std::fputs(text, stdout);
        std::fflush(stdout);
    }
    ::usleep(static_cast<useconds_t>(env_int("STAND_IN_EXIT_AFTER_MS", 0)) * 1000);
    if (int sig = env_int("STAND_IN_EXIT_SIGNAL", 0)) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    return code;
}

int run(int argc, char** argv) {
    if (env_int("STAND_IN_NO_PARENT_DEATH", 0) == 1) drop_parent_death_signal();
    if (std::strstr(argv[0], "slow") != nullptr) term_delay_ms = kSlowTermDelayMs;
    if (const char* d = std::getenv("STAND_IN_TERM_DELAY_MS")) term_delay_ms = std::atoi(d);
    std::snprintf(term_line, sizeof term_line, "term %d\n", static_cast<int>(::getpid()));
    std::snprintf(term_record, sizeof term_record, "%s", record_path().c_str());
    // SIGTERM and SIGINT both end it cleanly, as they end a real core. With
    // STAND_IN_HANDLER_AFTER_MS set, that handling is set up only that long
    // after the start record, as a real core sets it up only once it has
    // started; until then the signals keep the actions it started with.
    auto handle_ending = [] {
        struct sigaction sa {};
        sa.sa_handler = on_term;
        sigaddset(&sa.sa_mask, SIGTERM);
        sigaddset(&sa.sa_mask, SIGINT);
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    };
    const int handler_after_ms = env_int("STAND_IN_HANDLER_AFTER_MS", 0);
    if (handler_after_ms == 0) handle_ending();

    std::string line = "run " + std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    if (!record_path().empty() && argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(record_path() + "." + std::to_string(::getpid()) + ".yaml", std::ios::binary) << text;
        // The home directory the host gave the core.
        const char* home = std::getenv("CLASH_HOME_DIR");
        std::ofstream(record_path() + "." + std::to_string(::getpid()) + ".home") << (home ? home : "");
    }
    append_record(line);
    if (handler_after_ms > 0) {
        ::usleep(static_cast<useconds_t>(handler_after_ms) * 1000);
        handle_ending();
    }
    if (const char* code = std::getenv("STAND_IN_EXIT_CODE")) return end_on_own(std::atoi(code));
    if (argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        stand_in::serve_controller(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    std::printf("stand-in core %d running\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    std::fprintf(stderr, "stand-in core %d stderr\n", static_cast<int>(::getpid()));
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const char* m = std::getenv("STAND_IN_MODE");
    std::string mode = m ? m : "crlf";
    if (argc >= 2 && std::strcmp(argv[1], "-v") == 0) return version(mode);
    if (argc >= 2 && std::strcmp(argv[1], "-f") == 0) return run(argc, argv);
    std::fputs("usage: stand-in-core -v | -f PATH\n", stderr);
    return 2;
}
