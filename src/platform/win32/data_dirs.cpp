#include "platform/platform.h"

namespace reda::platform {

// The installer's bin\ folder beside the executable, where the core lies too.
std::vector<Path> shipped_data_dirs(std::string_view) {
    std::vector<Path> dirs;
    if (auto exe = executable_path(); exe && exe->has_parent_path()) dirs.push_back(exe->parent_path() / L"bin");
    return dirs;
}

// The installer puts the core into the same bin\ folder.
std::vector<Path> shipped_program_dirs(std::string_view package_name) { return shipped_data_dirs(package_name); }

}  // namespace reda::platform
