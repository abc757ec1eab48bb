// The runtime directory on POSIX: private modes, and the system's texts for
// a name taken by a file and a directory owned by someone else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/runtime_files.h"
#include "host/commands/command_table.h"
#include "sandbox.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;
using reda::test::Sandbox;

TEST(RuntimeFiles, ApplyConfigCreatesThePrivateDirectoryAndAnswersThePath) {
    Sandbox box;
    HostState s;
    auto r = dispatch(s, "apply_config", Json{{"config", "mode: rule\n"}});
    ASSERT_TRUE(r.resolved);
    const Json expected = {{"ok", true}, {"dry_run", true}, {"message", "配置已写入：" + box.config_file().string()}, {"kind", "ok"}};
    EXPECT_EQ(r.value.dump(), expected.dump());
    struct stat dir, file;
    ASSERT_EQ(::stat(box.runtime_dir().c_str(), &dir), 0);
    ASSERT_EQ(::stat(box.config_file().c_str(), &file), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST(RuntimeFiles, FailuresRejectWithTheSystemText) {
    Sandbox box;
    HostState s;
    // The directory's name taken by a file.
    std::ofstream(box.runtime_dir()) << "not a directory";
    auto r = dispatch(s, "apply_config", Json{{"config", "x"}});
    ASSERT_FALSE(r.resolved);
    EXPECT_EQ(r.value.get<std::string>(), "File exists (os error 17)");
    std::filesystem::remove(box.runtime_dir());

    // A directory of that name owned by someone else is never used.
    std::filesystem::create_directory(box.runtime_dir());
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(box.runtime_dir().c_str(), 65534, 65534), 0);
        auto other = dispatch(s, "start_core", Json{{"config", "secret"}});
        ASSERT_FALSE(other.resolved);
        EXPECT_EQ(other.value.get<std::string>(), "Permission denied (os error 13)");
        EXPECT_FALSE(std::filesystem::exists(box.config_file()));
        EXPECT_TRUE(box.events().empty());  // no core was started
    }
}

TEST(RuntimeFiles, AWiderDirectoryIsClosedAgain) {
    Sandbox box;
    std::filesystem::create_directory(box.runtime_dir());
    ::chmod(box.runtime_dir().c_str(), 0777);
    ASSERT_TRUE(reda::core::write_config("x").ok());
    struct stat dir;
    ::stat(box.runtime_dir().c_str(), &dir);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
}
