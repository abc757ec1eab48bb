// The runtime directory below the Windows temporary directory, Windows path
// joining, and the system's error texts for the files in it.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/runtime_files.h"
#include "host/commands/command_table.h"
#include "sandbox.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;
using reda::test::Sandbox;
using reda::test::text;

namespace {

// Compares only the last tail.size() characters: for "x (os error 5)", 14 long, and the
// 13-character tail " (os error 5)" it starts at offset 1. The size test comes first because the
// unsigned subtraction would wrap for a shorter s.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(RuntimeFilesWindows, ApplyConfigAnswersTheJoinedPath) {
    Sandbox box;
    HostState s;
    // The temporary directory comes with a trailing backslash or without one;
    // either way exactly one separator stands before each name.
    for (const std::string& tmp : {text(box.root / "tmp") + "\\", text(box.root / "tmp")}) {
        // Both passes expect the same path, so the second one also writes over the file the first
        // one left.
        box.set("TMP", tmp);
        auto r = dispatch(s, "apply_config", Json{{"config", "mode: rule\n"}});
        ASSERT_TRUE(r.resolved) << r.value.dump();
        const std::string expected = text(box.root) + "\\tmp\\vavaze-raru\\config.yaml";
        EXPECT_EQ(
            r.value.dump(),
            Json({{"ok", true}, {"dry_run", true}, {"message", "配置已写入：" + expected}, {"kind", "ok"}}).dump());
        EXPECT_EQ(Sandbox::read(expected), "mode: rule\n");
    }
}

TEST(RuntimeFilesWindows, FailuresRejectWithTheSystemText) {
    Sandbox box;
    HostState s;
    // The directory's name taken by a file.
    std::ofstream(box.runtime_dir()) << "not a directory";
    // The temporary stream above closes at the end of its statement, so the file is on disk before
    // this call needs a directory of that name. Windows reports the clash as 183,
    // ERROR_ALREADY_EXISTS.
    auto r = dispatch(s, "apply_config", Json{{"config", "x"}});
    ASSERT_FALSE(r.resolved);
    const std::string taken = r.value.get<std::string>();
    EXPECT_TRUE(ends_with(taken, " (os error 183)")) << taken;
    EXPECT_EQ(taken.find('\n'), std::string::npos) << taken;
    std::filesystem::remove(box.runtime_dir());
}

TEST(RuntimeFilesWindows, ReadOnlyConfigIsAccessDenied) {
    Sandbox box;
    HostState s;
    ASSERT_TRUE(dispatch(s, "apply_config", Json{{"config", "old"}}).resolved);
    ASSERT_TRUE(::SetFileAttributesW(box.config_file().c_str(), FILE_ATTRIBUTE_READONLY));
    // The attribute alone does not prove that this user is refused, so a trial open for writing
    // decides whether the test can run at all.
    HANDLE probe = ::CreateFileW(box.config_file().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        ::SetFileAttributesW(box.config_file().c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "read-only files open for writing here (Wine running as root)";
    }
    auto r = dispatch(s, "apply_config", Json{{"config", "new"}});
    ::SetFileAttributesW(box.config_file().c_str(), FILE_ATTRIBUTE_NORMAL);
    // The attribute is cleared before this check, since a failing ASSERT leaves the test at once
    // and would leave the file read-only.
    ASSERT_FALSE(r.resolved);
    const std::string denied = r.value.get<std::string>();
    EXPECT_TRUE(ends_with(denied, " (os error 5)")) << denied;
    EXPECT_GT(denied.size(), std::string(" (os error 5)").size());
    EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << denied;
    // The refused write must have neither emptied nor replaced the first content.
    EXPECT_EQ(Sandbox::read(box.config_file()), "old");
}
