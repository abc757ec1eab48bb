#include "platform/platform.h"

namespace reda::platform {
namespace {

// The folder TOP/NAME of the installation the executable belongs to:
// /usr/bin/app and /usr/lib/NAME/tool both belong to /usr.
std::vector<Path> installation_dirs(std::string_view package_name, const char* top) {
    std::vector<Path> dirs;
    auto exe = executable_path();
    if (!exe || !exe->has_parent_path()) return dirs;
    const Path bin = exe->parent_path();
    const Path name{std::string(package_name)};
    const bool in_lib = bin.filename() == name && bin.parent_path().filename() == "lib";
    const Path prefix = in_lib ? bin.parent_path().parent_path() : bin.parent_path();
    dirs.push_back((prefix / top / name).lexically_normal());
    return dirs;
}

}  // namespace

// /usr/bin/app -> /usr/share/NAME; /usr/lib/NAME/tool -> /usr/share/NAME.
std::vector<Path> shipped_data_dirs(std::string_view package_name) { return installation_dirs(package_name, "share"); }

// /usr/bin/app -> /usr/lib/NAME; /usr/lib/NAME/tool -> /usr/lib/NAME.
std::vector<Path> shipped_program_dirs(std::string_view package_name) { return installation_dirs(package_name, "lib"); }

}  // namespace reda::platform
