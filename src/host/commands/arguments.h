// Reading a command's text arguments, with the bridge's own refusal texts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace reda::host {

Result<std::string> read_text_arg(const nlohmann::ordered_json& args, const char* key, std::string_view command);
// A list of texts.
Result<std::vector<std::string>> read_text_list_arg(const nlohmann::ordered_json& args, const char* key,
                                                    std::string_view command);
// A whole number (a number with no fraction) that fits an int.
Result<int> read_whole_number_arg(const nlohmann::ordered_json& args, const char* key, std::string_view command);

}  // namespace reda::host
