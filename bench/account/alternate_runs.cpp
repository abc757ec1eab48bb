// Times two commands whole process to whole process, alternating runs so
// both meet the same machine, and prints the median of each in microseconds:
//
//   alternate-runs RUNS INPUT_A INPUT_B -- COMMAND_A... -- COMMAND_B...
//
// Each command reads its input file on stdin; its stdout and stderr go to
// /dev/null. The clock runs from just before the process is started until it
// has been reaped. Starting it with posix_spawn from this small process keeps
// the launcher's own cost out of both figures (a shell forking itself adds
// several milliseconds to each).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// Microseconds for one run, or -1 when the command could not be started or
// did not exit with 0.
long long time_once(char* const* argv, const char* input) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
}

long long median(std::vector<long long> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7 || std::strcmp(argv[4], "--") != 0) {
        std::fprintf(stderr, "usage: %s RUNS INPUT_A INPUT_B -- COMMAND_A... -- COMMAND_B...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const char* inputs[2] = {argv[2], argv[3]};
    int split = 5;
    while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;
    if (runs < 1 || split == 5 || split + 1 >= argc) {
        std::fprintf(stderr, "%s: need RUNS >= 1 and two commands\n", argv[0]);
        return 2;
    }
    argv[split] = nullptr;  // ends command A's argument list
    char* const* commands[2] = {argv + 5, argv + split + 1};

    std::vector<long long> times[2];
    for (int r = 0; r < runs; ++r) {
        for (int c = 0; c < 2; ++c) {
            const long long us = time_once(commands[c], inputs[c]);
            if (us < 0) {
                std::fprintf(stderr, "%s: %s failed\n", argv[0], commands[c][0]);
                return 1;
            }
            times[c].push_back(us);
        }
    }
    std::printf("%lld %lld\n", median(times[0]), median(times[1]));
    return 0;
}
