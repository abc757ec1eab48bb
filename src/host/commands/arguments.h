// Reading a command's text arguments, with the bridge's own refusal texts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace reda::host {

Result<std::string> read_text_arg(const nlohmann::ordered_json& args, const char* key, std::string_view command);

}  // namespace reda::host
