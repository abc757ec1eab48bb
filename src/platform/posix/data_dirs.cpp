#include "platform/platform.h"

namespace reda::platform {

// /usr/bin/app -> /usr/share/NAME; /usr/lib/NAME/tool -> /usr/share/NAME.
std::vector<Path> shipped_data_dirs(std::string_view package_name) {
    std::vector<Path> dirs;
    auto exe = executable_path();
    if (!exe || !exe->has_parent_path()) return dirs;
    const Path bin = exe->parent_path();
    const Path name{std::string(package_name)};
    if (bin.filename() == name && bin.parent_path().filename() == "lib")
        dirs.push_back((bin.parent_path().parent_path() / "share" / name).lexically_normal());
    else
        dirs.push_back((bin.parent_path() / "share" / name).lexically_normal());
    return dirs;
}

std::vector<Path> shipped_program_dirs(std::string_view package_name) {
    std::vector<Path> dirs;
    auto exe = executable_path();
    if (!exe || !exe->has_parent_path()) return dirs;
    const Path bin = exe->parent_path();
    const Path name{std::string(package_name)};
    if (bin.filename() == name && bin.parent_path().filename() == "lib")
        dirs.push_back(bin);
    else
        dirs.push_back((bin.parent_path() / "lib" / name).lexically_normal());
    return dirs;
}

}  // namespace reda::platform
