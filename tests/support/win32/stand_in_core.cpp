// The Windows stand-in proxy core. It honours the two command lines a real
// core is run with:
//   -v        prints a version line and exits (STAND_IN_MODE picks a variant:
//             "crlf" (default), "empty", "fail" = exit 1, "hang" = never exit)
//   -f PATH   records its arguments and the config text, writes one line to
//             standard output and one to standard error, then runs until it
//             is terminated
// STAND_IN_RECORD names a file that gets one line per start ("run PID ARGS");
// the config is copied next to it as RECORD.PID.yaml. Termination leaves no
// record on Windows: tests read the exit code instead.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "shared/stand_in_controller.h"

namespace {

std::string env(const char* name) {
    char buf[4096];
    DWORD n = ::GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

void append_record(const std::string& line) {
    const std::string path = env("STAND_IN_RECORD");
    if (path.empty()) return;
    HANDLE h = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string l = line + "\n";
    DWORD w;
    ::WriteFile(h, l.data(), static_cast<DWORD>(l.size()), &w, nullptr);
    ::CloseHandle(h);
}

int version(const std::string& mode) {
    if (mode == "hang") ::Sleep(INFINITE);
    if (mode == "empty") return 0;
    std::fputs("Stand-in Core v1.2.3 windows amd64\r\nbuilt for tests\n", stdout);
    std::fputs("a line on stderr that nobody reads\n", stderr);
    std::fflush(stdout);
    return mode == "fail" ? 1 : 0;
}

int run(int argc, char** argv) {
    const unsigned long pid = ::GetCurrentProcessId();
    std::string line = "run " + std::to_string(pid);
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    const std::string record = env("STAND_IN_RECORD");
    if (!record.empty() && argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(record + "." + std::to_string(pid) + ".yaml", std::ios::binary) << text;
    }
    append_record(line);
    const std::string code = env("STAND_IN_EXIT_CODE");
    if (!code.empty()) {
        const std::string text = env("STAND_IN_EXIT_TEXT");
        const std::string repeat = env("STAND_IN_EXIT_REPEAT");
        for (int i = repeat.empty() ? 1 : std::atoi(repeat.c_str()); i > 0; --i) std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        const std::string after = env("STAND_IN_EXIT_AFTER_MS");
        ::Sleep(after.empty() ? 0 : static_cast<DWORD>(std::atoi(after.c_str())));
        return std::atoi(code.c_str());
    }
    if (argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        stand_in::serve_controller(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    std::printf("stand-in core %lu running\n", pid);
    std::fflush(stdout);
    std::fprintf(stderr, "stand-in core %lu stderr\n", pid);
    std::fflush(stderr);
    ::Sleep(INFINITE);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Bytes out exactly as written: a version line ends in CRLF, not CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::string mode = env("STAND_IN_MODE");
    if (mode.empty()) mode = "crlf";
    if (argc >= 2 && std::strcmp(argv[1], "-v") == 0) return version(mode);
    if (argc >= 2 && std::strcmp(argv[1], "-f") == 0) return run(argc, argv);
    std::fputs("usage: stand-in-core -v | -f PATH\n", stderr);
    return 2;
}
