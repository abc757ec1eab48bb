// The environment, this program's own place, and paths as UTF-8 text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace reda::platform {

using Path = std::filesystem::path;

// The variable's value, or nothing when unset or not valid Unicode.
std::optional<std::string> env_var(const char* name);
// The running executable's full path, when the system can tell it.
std::optional<Path> executable_path();
// The runtime directory: a folder of the given name in the per-user place for
// such files (where that place is shared between users, the name also carries
// the user's id).
Result<Path> runtime_dir_path(std::string_view folder_name);
// Creates the runtime directory (and missing parents). On systems where the
// temporary directory is shared between users it is made private, and a
// directory of that name owned by another user is refused.
Status ensure_runtime_dir(const Path& dir);
// A path with UTF-8 text in and out, whatever the native encoding is.
Path path_from_utf8(std::string_view text);
std::string path_to_utf8(const Path& p);
// Whether metadata of the path can be read, following links (file or dir).
bool path_exists(const Path& p);

}  // namespace reda::platform
