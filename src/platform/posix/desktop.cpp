#include "platform/platform.h"

namespace reda::platform {

// The desktop's proxy mode; "none" means programs connect directly.
ProgramCall system_proxy_off_call() {
    return {"gsettings", {"set", "org.gnome.system.proxy", "mode", "none"}};
}

std::vector<std::string> core_file_names() { return {"mihomo"}; }

std::vector<Path> dev_only_core_candidates(const Path&) { return {}; }

std::vector<std::string> search_stage_names() { return {"mihomo", "clash-meta", "clash"}; }

}  // namespace reda::platform
