/*
 * Calls dispatch directly with a command name and JSON arguments, and checks the resolved flag and
 * the value that comes back: a result on success, a plain text on refusal. Refusals go through one
 * helper and are mostly compared word for word, so a changed message has to be changed here too.
 * Where a test must show that nothing ran, a Sandbox supplies the config path and the event list
 * to look at.
 */
#include <gtest/gtest.h>

#include "host/commands/command_table.h"
#include "sandbox.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;

namespace {

// A value that is not a string becomes a marker text, so the caller's comparison fails with a
// readable message instead of get throwing.
std::string rejection(HostState& s, const std::string& cmd, const Json& args) {
    auto r = dispatch(s, cmd, args);
    EXPECT_FALSE(r.resolved) << cmd;
    return r.value.is_string() ? r.value.get<std::string>() : "<not a text>";
}

}  // namespace

// Case counts, and an empty name is refused with the same wording, which leaves two spaces in the
// text.
TEST(Bridge, UnknownCommandsAreRefusedByExactName) {
    HostState s;
    EXPECT_EQ(rejection(s, "restart_core", Json::object()), "command restart_core not found");
    EXPECT_EQ(rejection(s, "Start_Core", Json::object()), "command Start_Core not found");
    EXPECT_EQ(rejection(s, "", Json::object()), "command  not found");
}

TEST(Bridge, ArgumentErrorsNameTheKeyAndRunNothing) {
    reda::test::Sandbox box;
    HostState s;
    const std::string missing =
        "invalid args `config` for command `start_core`: command start_core missing required key config";
    EXPECT_EQ(rejection(s, "start_core", Json::object()), missing);
    // Json() is null, and it gets the same answer as an empty object, an array or a number: the
    // key is reported missing.
    EXPECT_EQ(rejection(s, "start_core", Json()), missing);              // args omitted
    EXPECT_EQ(rejection(s, "start_core", Json::array({"x"})), missing);  // args not an object
    EXPECT_EQ(rejection(s, "start_core", Json(7)), missing);

    // For these values the test fixes just the start of the text and requires that some reason
    // follows it.
    const std::string prefix = "invalid args `config` for command `start_core`: ";
    for (const Json& bad : {Json(5), Json(1.5), Json(true), Json(nullptr), Json::object(), Json::array()}) {
        std::string text = rejection(s, "start_core", Json{{"config", bad}});
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_GT(text.size(), prefix.size()) << text;
    }
    // Cutting the prefix at "start_core" leaves "invalid args `config` for command `", to which
    // the other command's name and the full reason are added.
    EXPECT_EQ(
        rejection(s, "apply_config", Json{{"config", 5}}),
        prefix.substr(0, prefix.find("start_core")) + "apply_config`: invalid type: integer `5`, expected a string");
    // Keys are matched by case as well: "Name" does not supply "name".
    EXPECT_EQ(rejection(s, "test_proxy_node", Json{{"Name", "x"}}),
              "invalid args `name` for command `test_proxy_node`: command test_proxy_node missing required key name");
    // Checked after all the refusals, so none of them wrote a configuration or started a core.
    EXPECT_FALSE(std::filesystem::exists(box.config_file()));
    EXPECT_TRUE(box.events().empty());
}

TEST(Bridge, CommandResultHasItsKeysInOrder) {
    HostState s;
    auto r = dispatch(s, "test_proxy_node", Json{{"name", "HK-01"}, {"extra", {1, 2}}});
    ASSERT_TRUE(r.resolved);
    // Comparing the dumped text makes the order of the keys count, which comparing objects might
    // not. The unknown "extra" argument is ignored.
    EXPECT_EQ(r.value.dump(), R"({"ok":true,"dry_run":true,"message":"HK-01：149 ms","kind":"ok"})");
}

TEST(Bridge, TextArgumentsArriveUnchanged) {
    HostState s;
    // The explicit length of 7 keeps the bytes after the NUL, which would otherwise end the
    // string.
    std::string odd("a\0b\"<x>", 7);
    auto r = dispatch(s, "select_proxy_node", Json{{"name", odd}});
    ASSERT_TRUE(r.resolved);
    EXPECT_EQ(r.value["message"].get<std::string>(), "节点已选择：" + odd);
    std::string huge(1 << 20, 'a');
    EXPECT_TRUE(dispatch(s, "test_proxy_node", Json{{"name", huge}}).resolved);
}

TEST(Bridge, CoreStatusIgnoresItsArguments) {
    reda::test::Sandbox box;
    HostState s;
    auto plain = dispatch(s, "core_status", Json::object());
    // A number under "config" is refused by start_core, but here neither wrong types nor unknown
    // keys change the answer.
    auto noisy = dispatch(s, "core_status", Json{{"config", 1}, {"name", nullptr}, {"x", {{"y", 2}}}});
    EXPECT_EQ(plain.value, noisy.value);
    EXPECT_TRUE(plain.resolved);
}
