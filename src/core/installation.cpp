#include "core/installation.h"

#include "common/product.h"

namespace reda::core {
namespace {

// The folder names of a relative layout path, "." and "" giving none.
std::vector<platform::Path> parts_of(std::string_view relative) {
    std::vector<platform::Path> parts;
    for (const auto& part : platform::Path(std::string(relative))) {
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

// The installation's top folder for an executable in `dir`: a tool that lies
// in the helper folder (/usr/lib/NAME/tool) belongs to the installation above
// it, the app (/usr/bin/app) to the one above its own folder.
platform::Path installation_top(platform::Path dir) {
    const auto helper = parts_of(product::install_helper_dir);
    bool in_helper_dir = !helper.empty();
    platform::Path up = dir;
    for (auto it = helper.rbegin(); in_helper_dir && it != helper.rend(); ++it) {
        in_helper_dir = up.filename() == *it;
        up = up.parent_path();
    }
    if (in_helper_dir) return up;
    for (std::size_t i = parts_of(product::install_app_dir).size(); i > 0; --i) dir = dir.parent_path();
    return dir;
}

std::vector<platform::Path> installed(const platform::Path& exe_dir, std::string_view relative) {
    platform::Path dir = installation_top(exe_dir);
    for (const auto& part : parts_of(relative)) dir /= part;
    return {dir.lexically_normal()};
}

std::vector<platform::Path> from_executable(std::vector<platform::Path> (*dirs_for)(const platform::Path&)) {
    auto exe = platform::executable_path();
    if (!exe || !exe->has_parent_path()) return {};
    return dirs_for(exe->parent_path());
}

}  // namespace

std::vector<platform::Path> shipped_program_dirs_for(const platform::Path& exe_dir) {
    return installed(exe_dir, product::install_program_dir);
}

std::vector<platform::Path> shipped_data_dirs_for(const platform::Path& exe_dir) {
    return installed(exe_dir, product::install_data_dir);
}

std::vector<platform::Path> shipped_program_dirs() { return from_executable(shipped_program_dirs_for); }

std::vector<platform::Path> shipped_data_dirs() { return from_executable(shipped_data_dirs_for); }

}  // namespace reda::core
