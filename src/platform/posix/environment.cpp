#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace reda::platform {

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !utf8_valid(v)) return std::nullopt;
    return std::string(v);
}

std::optional<Path> executable_path() {
    std::error_code ec;
    Path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

Path path_from_utf8(std::string_view text) { return Path(std::string(text)); }
std::string path_to_utf8(const Path& p) { return p.string(); }

bool path_exists(const Path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// $XDG_RUNTIME_DIR is private to the user already; the shared temporary
// directory is not, so the fallback name carries the user id.
Result<Path> runtime_dir_path(std::string_view folder_name) {
    if (auto xdg = env_var("XDG_RUNTIME_DIR"); xdg && !xdg->empty() && (*xdg)[0] == '/')
        return Path(*xdg) / folder_name;
    std::string tmp = "/tmp";
    if (auto t = env_var("TMPDIR"); t && !t->empty() && (*t)[0] == '/') tmp = *t;
    return Path(tmp) / (std::string(folder_name) + "-" + std::to_string(::getuid()));
}

// The directory holds node passwords (config.yaml): it must be a real
// directory owned by us and closed to others.
Status ensure_runtime_dir(const Path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return Error{error_text(ec.value())};
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{last_error_text()};
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return Error{last_error_text()};
    if (!S_ISDIR(st.st_mode)) return Error{error_text(EEXIST)};
    if (st.st_uid != ::geteuid()) return Error{error_text(EACCES)};
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return Error{last_error_text()};
    return ok_status();
}

}  // namespace reda::platform
