#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace reda::platform {

namespace {

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
Result<Path> user_data_home() {
    if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') return Path(*xdg);
    if (auto home = env_var("HOME"); home && !home->empty() && (*home)[0] == '/')
        return Path(*home) / ".local" / "share";
    return Error{"the user's data directory is unknown: neither XDG_DATA_HOME nor HOME is set"};
}

// Holds the page's local storage (the saved login among it): private to the
// user, like the browser profiles beside it.
Result<Path> make_data_dir(std::string_view folder_name) {
    auto base = user_data_home();
    if (!base) return base;
    Path dir = *base / folder_name;
    std::error_code ec;
    std::filesystem::create_directories(*base, ec);
    if (ec) return Error{error_text(ec.value())};
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{last_error_text()};
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return Error{last_error_text()};
    if (!S_ISDIR(st.st_mode)) return Error{error_text(ENOTDIR)};
    return dir;
}

}  // namespace

Result<Path> webview_data_dir(std::string_view folder_name) {
    auto dir = make_data_dir(folder_name);
    if (!dir) return Error{"cannot prepare the webview data folder: " + dir.error()};
    return dir;
}

}  // namespace reda::platform
