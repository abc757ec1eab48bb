/*
 * Names the files of the runtime directory and writes the configuration there. Each path is built
 * afresh from the same folder, and a failure to find that folder is handed on as the error. The
 * path functions create nothing; only the readiness check and the write make the directory.
 */
#include "core/runtime_files.h"

#include "common/product.h"
#include "platform/files.h"

namespace reda::core {

Result<platform::Path> config_path() {
    auto dir = platform::runtime_dir_path(product::runtime_folder);
    if (!dir) return dir;
    return *dir / "config.yaml";
}

Result<platform::Path> log_path() {
    auto dir = platform::runtime_dir_path(product::runtime_folder);
    if (!dir) return dir;
    return *dir / "mihomo.log";
}

Result<platform::Path> core_config_path() {
    auto dir = platform::runtime_dir_path(product::runtime_folder);
    if (!dir) return dir;
    // The process id keeps hosts running side by side apart: id 4321 gives core-4321.yaml.
    return *dir / ("core-" + std::to_string(platform::current_process_id()) + ".yaml");
}

Status runtime_dir_ready() {
    auto dir = platform::runtime_dir_path(product::runtime_folder);
    if (!dir) return Error{dir.error()};
    return platform::ensure_runtime_dir(*dir);
}

Result<platform::Path> write_config(std::string_view text) {
    auto dir = platform::runtime_dir_path(product::runtime_folder);
    if (!dir) return dir;
    // The directory has to exist before the file can be written into it.
    if (auto made = platform::ensure_runtime_dir(*dir); !made) return Error{made.error()};
    platform::Path path = *dir / "config.yaml";
    if (auto written = platform::write_file(path, text); !written) return Error{written.error()};
    return path;
}

Result<CommandResult> apply_config(std::string_view config) {
    auto path = write_config(config);
    if (!path) return Error{path.error()};
    return CommandResult{.ok = true, .dry_run = true, .message = "配置已写入：" + platform::path_to_utf8(*path)};
}

}  // namespace reda::core
