/* A stand-in for a system tool (gsettings, reg, where). It appends one line,
   "NAME ARG1 ARG2 ...", to $FAKE_TOOL_LOG and exits with $FAKE_TOOL_EXIT
   (default 0), so tests can see how, how often and in which order it ran.
   With $FAKE_TOOL_SLEEP_MS set it first waits that long, as a tool that
   hangs would; with $FAKE_TOOL_OUT set it prints that line on stdout (the
   value a `gsettings get` reads).
   Plain C, so that starting it costs about what a small system tool costs. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* name = argv[0];
    const char* slash = strrchr(name, '/');
    if (slash) name = slash + 1;
    const char* log = getenv("FAKE_TOOL_LOG");
    if (log) {
        char line[4096];
        size_t n = 0;
        for (int i = 0; i < argc && n < sizeof line - 2; ++i) {
            const char* part = i == 0 ? name : argv[i];
            if (i > 0) line[n++] = ' ';
            size_t len = strlen(part);
            if (len > sizeof line - 2 - n) len = sizeof line - 2 - n;
            memcpy(line + n, part, len);
            n += len;
        }
        line[n++] = '\n';
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd >= 0) {
            if (write(fd, line, n) < 0) { /* nothing to report to */
            }
            close(fd);
        }
    }
    const char* sleep_ms = getenv("FAKE_TOOL_SLEEP_MS");
    if (sleep_ms) usleep((useconds_t)atoi(sleep_ms) * 1000u);
    const char* out = getenv("FAKE_TOOL_OUT");
    if (out) {
        size_t len = strlen(out);
        if (write(1, out, len) < 0 || write(1, "\n", 1) < 0) { /* nobody reads it */
        }
    }
    const char* code = getenv("FAKE_TOOL_EXIT");
    return code ? atoi(code) : 0;
}
