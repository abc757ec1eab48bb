#include "platform/platform.h"

namespace reda::platform {

// The desktop's proxy mode; "none" means programs connect directly.
ProgramCall system_proxy_off_call() { return {"gsettings", {"set", "org.gnome.system.proxy", "mode", "none"}}; }

std::vector<std::string> program_file_names(std::string_view name) { return {std::string(name)}; }

std::optional<std::string> dev_program_folder() { return std::nullopt; }

}  // namespace reda::platform
