#include "core/geodata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/commands/command_table.h"
#include "sandbox.h"
#include "shared/core_calls.h"

using reda::host::HostState;
using reda::host::Json;
using reda::test::resolved;
using reda::test::result;
using reda::test::Sandbox;
using reda::test::settle_workers;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

// The core starts with our home directory, holding the geodata found beside it.
TEST(Geodata, TheCoreRunsWithAHomeHoldingTheShippedFiles) {
    Sandbox box;
    HostState s;
    EXPECT_EQ(resolved(s, "start_core", Json{{"config", "x"}}), result(true, false, "TUN 模式正在后台启动"));
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    const auto pid = std::to_string(box.started_pids()[0]);
    const fs::path home = box.runtime_dir() / "core-home";
    EXPECT_EQ(Sandbox::read(box.root / ("events." + pid + ".home")), home.string());
    for (const char* name : {"GeoSite.dat", "Country.mmdb"}) EXPECT_TRUE(fs::is_regular_file(home / name)) << name;
    reda::host::run_exit_sequence(s);
}

// Nowhere to be found: refused at once, naming the files and where they go;
// nothing is started, and the configuration is still saved.
TEST(Geodata, MissingEverywhereIsRefusedAtOnce) {
    Sandbox box;
    fs::create_directories(box.root / "cores");
    fs::copy_file(STAND_IN_CORE, box.root / "cores" / "mihomo");
    box.set("DIZOZE_ROVADE", (box.root / "cores" / "mihomo").string());
    HostState s;
    Json answer = resolved(s, "start_core", Json{{"config", "y"}});
    settle_workers(s);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["dry_run"], true);
    const std::string msg = answer["message"];
    EXPECT_NE(msg.find("GeoSite.dat、Country.mmdb"), std::string::npos) << msg;
    EXPECT_NE(msg.find((box.root / "cores").string()), std::string::npos) << msg;
    EXPECT_TRUE(box.started_pids().empty());
    EXPECT_FALSE(std::filesystem::exists(box.config_file()));  // the text is written in a start's own turn

    // Once one file is in place, only the other is named.
    write(box.root / "cores" / "GeoSite.dat", "sites");
    const std::string second = resolved(s, "start_core", Json{{"config", "y"}})["message"];
    EXPECT_EQ(second.find("GeoSite.dat"), std::string::npos) << second;
    EXPECT_NE(second.find("Country.mmdb"), std::string::npos) << second;
}

// A shipped copy replaces the home's when it is newer or of another size, and
// a copy already in the home is kept when nothing ships any more.
TEST(Geodata, TheHomeFollowsTheShippedCopies) {
    Sandbox box;
    const fs::path shipped = box.root / "shipped";
    fs::create_directories(shipped);
    write(shipped / "GeoSite.dat", "sites v1");
    write(shipped / "Country.mmdb", "countries v1");
    auto home = reda::core::prepare_core_home({shipped});
    ASSERT_TRUE(home) << home.error().text();
    EXPECT_EQ(Sandbox::read(*home / "GeoSite.dat"), "sites v1");

    struct Case {
        const char* what;
        std::string shipped_text;
        fs::file_time_type::duration age;  // of the shipped copy against the home's
        std::string expected;
    };
    const Case cases[] = {
        {"same size, newer", "sites v2", std::chrono::hours(1), "sites v2"},
        {"same size, older", "sites v3", -std::chrono::hours(2), "sites v2"},
        {"other size, older", "sites version 4", -std::chrono::hours(2), "sites version 4"},
    };
    for (const auto& c : cases) {
        write(shipped / "GeoSite.dat", c.shipped_text);
        fs::last_write_time(shipped / "GeoSite.dat", fs::last_write_time(*home / "GeoSite.dat") + c.age);
        ASSERT_TRUE(reda::core::prepare_core_home({shipped})) << c.what;
        EXPECT_EQ(Sandbox::read(*home / "GeoSite.dat"), c.expected) << c.what;
    }
    fs::remove_all(shipped);
    EXPECT_TRUE(reda::core::prepare_core_home({shipped}));
    EXPECT_FALSE(fs::exists(*home / "GeoSite.dat.partial"));
}
