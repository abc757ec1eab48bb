// The program search on POSIX: a path is used as given, a bare name is looked
// for beside the executable, then on PATH (absolute entries only).
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/child_process.h"
#include "platform/program_search.h"

namespace reda::platform {

namespace posix {

bool is_executable_file(const Path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace posix

namespace {

using posix::is_executable_file;

std::optional<Path> search_path_var(std::string_view name) {
    auto path = env_var("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry would mean the current directory, which is never searched.
        if (!dir.empty() && dir.front() == '/') {
            Path candidate = Path(std::string(dir)) / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Path> find_program(std::string_view program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string_view::npos) return Path(std::string(program));
    if (auto exe = executable_path(); exe && exe->has_parent_path()) {
        Path beside = exe->parent_path() / std::string(program);
        if (is_executable_file(beside)) return beside;
    }
    return search_path_var(program);
}

std::optional<bool> program_on_search_path(std::string_view name, std::chrono::milliseconds) {
    return search_path_var(name).has_value();
}

std::vector<std::string> program_file_names(std::string_view name) { return {std::string(name)}; }

}  // namespace reda::platform
