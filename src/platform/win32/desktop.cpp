#include "platform/platform.h"

namespace reda::platform {

// The current user's manual proxy switch; address and bypass list stay.
ProgramCall system_proxy_off_call() {
    return {"reg",
            {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "/v", "ProxyEnable", "/t",
             "REG_DWORD", "/d", "0", "/f"}};
}

std::vector<std::string> core_file_names() { return {"mihomo", "mihomo.exe"}; }

std::vector<Path> dev_only_core_candidates(const Path& dev_dir) { return {dev_dir / "bin" / "windows" / "mihomo.exe"}; }

std::vector<std::string> search_stage_names() {
    return {"mihomo", "mihomo.exe", "clash-meta", "clash-meta.exe", "clash", "clash.exe"};
}

}  // namespace reda::platform
