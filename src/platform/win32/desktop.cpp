#include "platform/platform.h"

namespace reda::platform {

// The current user's manual proxy switch; address and bypass list stay.
ProgramCall system_proxy_off_call() {
    return {"reg",
            {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "/v", "ProxyEnable", "/t",
             "REG_DWORD", "/d", "0", "/f"}};
}

std::vector<std::string> program_file_names(std::string_view name) {
    return {std::string(name), std::string(name) + ".exe"};
}

std::optional<std::string> dev_program_folder() { return "windows"; }

}  // namespace reda::platform
