// A stand-in for a system tool (gsettings, reg, where). It appends one line,
// "NAME ARG1 ARG2 ...", to $FAKE_TOOL_LOG and exits with $FAKE_TOOL_EXIT
// (default 0), so tests can see how, how often and in which order it ran.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string name = argv[0];
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    std::string line = name;
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    if (const char* log = std::getenv("FAKE_TOOL_LOG")) {
        int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd >= 0) {
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    const char* code = std::getenv("FAKE_TOOL_EXIT");
    return code ? std::atoi(code) : 0;
}
