#include "host/commands/arguments.h"

namespace reda::host {
namespace {

// Describes a value that should have been a string, in plain words.
std::string mismatch(const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "invalid type: null, expected a string";
        case nlohmann::json::value_t::boolean: return "invalid type: boolean `" + v.dump() + "`, expected a string";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "invalid type: integer `" + v.dump() + "`, expected a string";
        case nlohmann::json::value_t::number_float:
            return "invalid type: floating point `" + v.dump() + "`, expected a string";
        case nlohmann::json::value_t::array: return "invalid type: sequence, expected a string";
        case nlohmann::json::value_t::object: return "invalid type: map, expected a string";
        default: return "invalid type, expected a string";
    }
}

}  // namespace

Result<std::string> read_text_arg(const nlohmann::ordered_json& args, const char* key, std::string_view command) {
    const std::string prefix = std::string("invalid args `") + key + "` for command `" + std::string(command) + "`: ";
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) {
        return Error{prefix + "command " + std::string(command) + " missing required key " + key};
    }
    if (!it->is_string()) return Error{prefix + mismatch(*it)};
    return it->get<std::string>();
}

}  // namespace reda::host
