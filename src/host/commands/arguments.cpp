/*
 * Reads one named argument out of a command's JSON and checks its kind. Each reader first calls
 * find_arg, which refuses a missing key, then tests the type and either returns the value or an
 * Error. The refusal texts share prefix_of, which names the key and the command, and mismatch,
 * which says what was found and what was expected. Nothing is converted between kinds: the text
 * "5" is refused where a number is wanted.
 */
#include "host/commands/arguments.h"

namespace reda::host {
namespace {

// Describes a value that should have been of another kind, in plain words.
std::string mismatch(const nlohmann::ordered_json& v, std::string_view expected = "a string") {
    // With the prefix, a 5 given as config to apply_config reads: invalid args `config` for
    // command `apply_config`: invalid type: integer `5`, expected a string.
    const std::string tail = ", expected " + std::string(expected);
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "invalid type: null" + tail;
        case nlohmann::json::value_t::boolean: return "invalid type: boolean `" + v.dump() + "`" + tail;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "invalid type: integer `" + v.dump() + "`" + tail;
        case nlohmann::json::value_t::number_float: return "invalid type: floating point `" + v.dump() + "`" + tail;
        // No backticks here, since dump already puts a JSON string in double quotes.
        case nlohmann::json::value_t::string: return "invalid type: string " + v.dump() + tail;
        case nlohmann::json::value_t::array: return "invalid type: sequence" + tail;
        case nlohmann::json::value_t::object: return "invalid type: map" + tail;
        default: return "invalid type" + tail;
    }
}

std::string prefix_of(const char* key, std::string_view command) {
    return std::string("invalid args `") + key + "` for command `" + std::string(command) + "`: ";
}

// The argument's value, or the refusal for a missing key.
Result<const nlohmann::ordered_json*> find_arg(const nlohmann::ordered_json& args, const char* key,
                                               std::string_view command) {
    // Arguments that are no object at all (null, an array) get the same refusal as a missing key.
    // A key present with the value null is found here and refused later by the reader's type
    // check.
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) {
        return Error{prefix_of(key, command) + "command " + std::string(command) + " missing required key " + key};
    }
    // Points into args, so it holds only while args lives and is unchanged; the readers copy the
    // value out.
    return &*it;
}

}  // namespace

Result<std::string> read_text_arg(const nlohmann::ordered_json& args, const char* key, std::string_view command) {
    auto v = find_arg(args, key, command);
    if (!v) return Error{v.error()};
    if (!(*v)->is_string()) return Error{prefix_of(key, command) + mismatch(**v)};
    return (*v)->get<std::string>();
}

Result<std::vector<std::string>> read_text_list_arg(const nlohmann::ordered_json& args, const char* key,
                                                    std::string_view command) {
    auto v = find_arg(args, key, command);
    if (!v) return Error{v.error()};
    if (!(*v)->is_array()) return Error{prefix_of(key, command) + mismatch(**v, "a sequence")};
    std::vector<std::string> list;
    for (const auto& item : **v) {
        // One wrong item refuses the whole list, and the text describes that item without its
        // position. An empty array passes and gives an empty list.
        if (!item.is_string()) return Error{prefix_of(key, command) + mismatch(item)};
        list.push_back(item.get<std::string>());
    }
    return list;
}

Result<int> read_whole_number_arg(const nlohmann::ordered_json& args, const char* key, std::string_view command) {
    auto v = find_arg(args, key, command);
    if (!v) return Error{v.error()};
    const auto& n = **v;
    // Integers and floats meet in one double, so a single range check serves both: 3.0 is taken as
    // 3, while 2.5 is refused as not whole.
    double value = 0;
    if (n.is_number_integer() || n.is_number_unsigned()) {
        value = n.get<double>();
    } else if (n.is_number_float() && n.get<double>() == static_cast<double>(static_cast<long long>(n.get<double>()))) {
        value = n.get<double>();
    } else {
        return Error{prefix_of(key, command) + mismatch(n, "a whole number")};
    }
    // Must come before the cast, which is undefined for a value outside int. Both limits are exact
    // as doubles: 2147483647 passes, 2147483648 is refused.
    if (value < -2147483648.0 || value > 2147483647.0)
        return Error{prefix_of(key, command) + "invalid value: " + n.dump() + ", expected a whole number"};
    return static_cast<int>(value);
}

}  // namespace reda::host
