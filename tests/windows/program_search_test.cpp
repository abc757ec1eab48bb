// Where a program text leads: a path is used as given (".exe" tried first
// when missing); a bare name is looked up in the executable's folder, the
// system folder, the Windows folder and PATH, with ".exe" added when the name
// has no dot, and never in the current directory.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/installation.h"
#include "core/locator.h"
#include "platform/paths.h"
#include "platform/program_search.h"
#include "platform/run_tool.h"
#include "platform/win32/wide.h"
#include "sandbox.h"
#include "win32/win32_helpers.h"

using reda::platform::find_program;
using reda::test::Sandbox;
using reda::test::text;
namespace fs = std::filesystem;

namespace {

fs::path touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
}

std::string found(std::string_view program) {
    auto p = find_program(program);
    return p ? text(*p) : "<none>";
}

fs::path exe_dir() { return reda::platform::executable_path()->parent_path(); }

fs::path windows_dir() {
    wchar_t buf[MAX_PATH];
    UINT n = ::GetWindowsDirectoryW(buf, MAX_PATH);
    return fs::path(std::wstring(buf, n));
}

bool same_path(const std::string& a, const fs::path& b) {
    return ::CompareStringOrdinal(reda::platform::win32::widen(a).c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

TEST(ProgramSearch, PathsAreUsedAsGivenWithExeTriedFirst) {
    Sandbox box;
    const fs::path d = box.root / "dir";
    touch(d / "core.exe");
    touch(d / "plain");
    touch(d / "both");
    touch(d / "both.exe");
    touch(d / "v1.2");
    const std::string dir = text(d);
    const struct {
        std::string program, expected;
    } cases[] = {
        {dir + "\\core", dir + "\\core.exe"},      // ".exe" completion
        {dir + "\\both", dir + "\\both.exe"},      // ".exe" wins over the bare file
        {dir + "\\plain", dir + "\\plain"},        // nothing with .exe: as given
        {dir + "\\core.EXE", dir + "\\core.EXE"},  // ends in .exe, any case: as given
        {dir + "\\missing", dir + "\\missing"},    // missing: still as given
        {dir + "\\v1.2", dir + "\\v1.2"},          // a dot is no extension rule here
        {dir + "/core", dir + "/core.exe"},        // forward slashes count as directory parts
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.program), c.expected) << c.program;
}

TEST(ProgramSearch, BareNamesFollowTheSearchOrder) {
    Sandbox box;
    const fs::path a = box.root / "path-a", b = box.root / "path-b";
    touch(a / "tool.exe");
    touch(b / "tool.exe");
    touch(b / "other.exe");
    touch(a / "noext");    // no .exe: a bare name without a dot never finds it
    touch(a / "data.v2");  // a name with a dot is taken as it is
    box.set("PATH", text(a) + ";;relative;\"" + text(b) + "\"");

    EXPECT_EQ(found("tool"), text(a / "tool.exe"));    // PATH in order
    EXPECT_EQ(found("other"), text(b / "other.exe"));  // quoted entries work
    EXPECT_EQ(found("noext"), "<none>");
    EXPECT_EQ(found("data.v2"), text(a / "data.v2"));
    EXPECT_EQ(found("tool.exe"), text(a / "tool.exe"));

    // The executable's folder comes before the system folder: the fake
    // where.exe beside this test wins over the system's.
    EXPECT_TRUE(same_path(found("where"), exe_dir() / "where.exe")) << found("where");
    // The system folder before the Windows folder and PATH.
    EXPECT_TRUE(same_path(found("reg"), reda::test::system_dir() / "reg.exe")) << found("reg");
    touch(a / "reg.exe");
    EXPECT_TRUE(same_path(found("reg"), reda::test::system_dir() / "reg.exe")) << found("reg");
}

TEST(ProgramSearch, WindowsFolderComesBeforePath) {
    Sandbox box;
    const std::string name = "reda-probe-" + std::to_string(::GetCurrentProcessId());
    const fs::path in_windows = windows_dir() / (name + ".exe");
    std::error_code ec;
    std::ofstream(in_windows) << "x";
    if (!fs::exists(in_windows)) GTEST_SKIP() << "the Windows folder is not writable here";
    touch(box.root / "p" / (name + ".exe"));
    box.set("PATH", text(box.root / "p"));
    const std::string got = found(name);
    fs::remove(in_windows, ec);
    EXPECT_TRUE(same_path(got, in_windows)) << got;
}

TEST(ProgramSearch, TheCurrentDirectoryIsNeverSearched) {
    Sandbox box;
    const fs::path cwd = box.root / "cwd";
    touch(cwd / "only-here.exe");
    box.set("PATH", ".;" + text(box.root / "empty"));
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    EXPECT_EQ(found("only-here"), "<none>");
    EXPECT_EQ(found("only-here.exe"), "<none>");
    fs::current_path(before);
}

TEST(ProgramSearch, StartingAMissingProgramGivesTheSystemText) {
    Sandbox box;
    auto r = reda::platform::run_quiet("reda-no-such-program", {}, std::chrono::seconds(30));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(" (os error 2)"), std::string::npos) << r.error();
}

TEST(CoreSearch, TheLastStageAsksWhereAboutSixNames) {
    Sandbox box;
    const fs::path bin = box.root / "path-bin";
    box.set("PATH", text(bin));
    reda::core::CorePlaces places{.exe_dir = box.root / "app", .dev_dir = box.root / "dev"};

    EXPECT_EQ(reda::core::find_core_in(places), std::nullopt);
    const std::vector<std::string> all = {"where mihomo",         "where mihomo.exe", "where clash-meta",
                                          "where clash-meta.exe", "where clash",      "where clash.exe"};
    EXPECT_EQ(box.events(), all);

    touch(bin / "clash-meta.exe");
    fs::remove(box.root / "events");
    EXPECT_EQ(reda::core::find_core_in(places), "clash-meta");  // the bare name, not where's answer
    EXPECT_EQ(box.events(), std::vector<std::string>(all.begin(), all.begin() + 3));
}

TEST(CoreSearch, AWhereThatHangsIsEndedAndTheSearchGivenUp) {
    Sandbox box;
    box.set("PATH", text(box.root / "path-bin"));
    box.set("FAKE_TOOL_SLEEP_MS", "60000");
    reda::core::CorePlaces places{.exe_dir = box.root / "app", .dev_dir = box.root / "dev"};
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(reda::core::find_core_in(places), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    // The search has returned: no later name can be asked.
    EXPECT_EQ(box.events(), std::vector<std::string>{"where mihomo"});
    EXPECT_EQ(Sandbox::own_children(), std::vector<int>{});
}

TEST(CoreSearch, CandidatesUseWindowsJoining) {
    Sandbox box;
    const fs::path app = box.root / "app", dev = box.root / "dev";
    reda::core::CorePlaces places{.exe_dir = app, .dev_dir = dev};
    std::vector<std::string> got;
    for (const auto& c : reda::core::core_candidates(places)) got.push_back(text(c));
    const std::vector<std::string> expected = {text(app) + "\\bin\\mihomo",
                                               text(app) + "\\bin\\mihomo.exe",
                                               text(app) + "\\mihomo",
                                               text(app) + "\\mihomo.exe",
                                               text(dev) + "\\bin\\mihomo",
                                               text(dev) + "\\bin\\mihomo.exe",
                                               text(dev) + "\\bin\\windows\\mihomo.exe"};
    EXPECT_EQ(got, expected);

    touch(dev / "bin" / "windows" / "mihomo.exe");
    EXPECT_EQ(reda::core::find_core_in(places), text(dev) + "\\bin\\windows\\mihomo.exe");
    touch(app / "bin" / "mihomo.exe");
    touch(app / "mihomo.exe");
    EXPECT_EQ(reda::core::find_core_in(places), text(app) + "\\bin\\mihomo.exe");
    touch(app / "bin" / "mihomo");
    EXPECT_EQ(reda::core::find_core_in(places), text(app) + "\\bin\\mihomo");
    places.env_value = text(box.root / "elsewhere" / "core.exe");
    touch(box.root / "elsewhere" / "core.exe");
    EXPECT_EQ(reda::core::find_core_in(places), *places.env_value);
}

// The installer's layout: the core and the geodata in bin\ beside the app.
TEST(CoreSearch, ShippedFoldersAreTheBinFolderBesideTheApp) {
    const fs::path app = L"C:\\Program Files\\Didedu Reda";
    const std::vector<fs::path> bin = {app / L"bin"};
    EXPECT_EQ(reda::core::shipped_program_dirs_for(app), bin);
    EXPECT_EQ(reda::core::shipped_data_dirs_for(app), bin);
    // A build folder's bin\ is no installation of its own: its core is in bin\bin.
    EXPECT_EQ(reda::core::shipped_program_dirs_for(app / L"bin"), std::vector<fs::path>{app / L"bin" / L"bin"});
}
