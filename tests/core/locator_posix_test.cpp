#include <gtest/gtest.h>

#include "core/installation.h"
#include "core/locator.h"
#include "sandbox.h"

using reda::core::CorePlaces;
using reda::core::find_core_in;
using reda::test::Sandbox;
namespace fs = std::filesystem;

namespace {

void make_executable(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all);
}

}  // namespace

TEST(Locator, CandidatesAreTakenInOrder) {
    Sandbox box;
    box.set("PATH", (box.root / "empty-path").string());
    const fs::path exe = box.root / "app", dev = box.root / "dev";
    CorePlaces places{.exe_dir = exe, .dev_dir = dev};

    EXPECT_EQ(find_core_in(places), std::nullopt);  // nothing anywhere

    make_executable(dev / "bin" / "mihomo");
    EXPECT_EQ(find_core_in(places), (dev / "bin" / "mihomo").string());

    make_executable(exe / "mihomo");
    EXPECT_EQ(find_core_in(places), (exe / "mihomo").string());

    fs::create_directories(exe / "bin" / "mihomo");  // a directory counts as present
    EXPECT_EQ(find_core_in(places), (exe / "bin" / "mihomo").string());

    places.env_value = (box.root / "nowhere" / "core").string();  // points nowhere: ignored
    EXPECT_EQ(find_core_in(places), (exe / "bin" / "mihomo").string());

    places.env_value = "relative/core";  // taken exactly as written, relative to the cwd
    const fs::path cwd = fs::current_path();
    fs::current_path(box.root);
    make_executable(box.root / "relative" / "core");
    EXPECT_EQ(find_core_in(places), "relative/core");
    fs::current_path(cwd);
}

TEST(Locator, ThePackagedCoreComesBeforeThePathButAfterTheOverride) {
    Sandbox box;
    const fs::path path_bin = box.root / "path-bin", lib = box.root / "usr" / "lib" / "didedu-reda";
    make_executable(path_bin / "mihomo");
    box.set("PATH", path_bin.string());
    CorePlaces places{.exe_dir = box.root / "usr" / "bin", .shipped_dirs = {lib}};
    EXPECT_EQ(find_core_in(places), "mihomo");  // nothing packaged: the search still answers
    make_executable(lib / "mihomo");
    EXPECT_EQ(find_core_in(places), (lib / "mihomo").string());
    make_executable(box.root / "override");
    places.env_value = (box.root / "override").string();
    EXPECT_EQ(find_core_in(places), (box.root / "override").string());
}

TEST(Locator, SearchStageAnswersTheBareName) {
    Sandbox box;
    const fs::path bin = box.root / "path-bin";
    make_executable(bin / "clash");
    box.set("PATH", bin.string());
    CorePlaces places{.exe_dir = box.root / "app", .dev_dir = box.root / "dev"};
    EXPECT_EQ(find_core_in(places), "clash");
    make_executable(bin / "clash-meta");
    EXPECT_EQ(find_core_in(places), "clash-meta");
    make_executable(bin / "mihomo");
    EXPECT_EQ(find_core_in(places), "mihomo");
}

TEST(Locator, SearchSkipsNonProgramsAndTheCurrentDirectory) {
    Sandbox box;
    const fs::path bin = box.root / "path-bin", cwd_dir = box.root / "cwd";
    fs::create_directories(bin);
    std::ofstream(bin / "mihomo") << "data";  // not executable
    make_executable(cwd_dir / "clash");
    box.set("PATH", bin.string() + "::.");  // empty and relative entries never mean the cwd
    const fs::path before = fs::current_path();
    fs::current_path(cwd_dir);
    EXPECT_EQ(find_core_in(CorePlaces{.exe_dir = box.root / "app", .dev_dir = box.root / "dev"}), std::nullopt);
    fs::current_path(before);
}

// The packages' layout on Linux: the app in bin/, its helpers and the core in
// lib/NAME, the geodata in share/NAME; a tool in lib/NAME belongs to the same
// installation, and a build folder's bin/ is laid out alike.
TEST(Locator, ShippedFoldersFollowThePackagesLayout) {
    const struct {
        fs::path exe_dir, programs, data;
    } cases[] = {
        {"/usr/bin", "/usr/lib/didedu-reda", "/usr/share/didedu-reda"},
        {"/usr/lib/didedu-reda", "/usr/lib/didedu-reda", "/usr/share/didedu-reda"},
        {"/opt/r/release/bin", "/opt/r/release/lib/didedu-reda", "/opt/r/release/share/didedu-reda"},
        {"/opt/r/tests", "/opt/r/lib/didedu-reda", "/opt/r/share/didedu-reda"},
        {"/usr/lib/other", "/usr/lib/lib/didedu-reda", "/usr/lib/share/didedu-reda"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reda::core::shipped_program_dirs_for(c.exe_dir), std::vector<fs::path>{c.programs}) << c.exe_dir;
        EXPECT_EQ(reda::core::shipped_data_dirs_for(c.exe_dir), std::vector<fs::path>{c.data}) << c.exe_dir;
    }
}

// A development build (as this test program is) looks in the tree it was built
// from; the packaged executables are built without it and checked for its path.
TEST(Locator, ADevelopmentBuildKnowsItsSourceTree) {
    const auto tree = reda::core::development_tree();
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(fs::is_regular_file(*tree / "src" / "core" / "locator.h")) << *tree;
    EXPECT_EQ(reda::core::current_core_places().dev_dir, tree);
}
