// reda-bridge started by a test: its standard input a pipe the test writes
// to, its standard output and error one file. Whatever the test does, the
// process is ended and waited for when its owner goes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace reda::test {

class BridgeProcess {
public:
    // Starts REDA_BRIDGE_EXE with its output going to `out`.
    explicit BridgeProcess(const std::filesystem::path& out);
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    bool started() const;
    // Writes to its standard input, which stays open.
    bool write(const std::string& text);
    // Closes its standard input and waits (a minute at most) for it to end:
    // its exit code, or -1 when it did not end.
    int finish();
    // Ends it outright, as a crash would: no exit sequence runs.
    void kill();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace reda::test
