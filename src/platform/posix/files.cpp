#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace reda::platform {

// The file ends up holding exactly `bytes`. It is overwritten in place and
// then cut to length rather than opened with O_TRUNC: truncating to zero and
// rewriting makes ext4 free the blocks and flush on close, which costs far
// more than the write itself, and the page rewrites this file on every node
// or mode change. On a failed write the file is cut to what was written, as
// a truncating writer would leave it.
Status write_file(const Path& p, std::string_view bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error{last_error_text()};
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    const char* data = bytes.data();
    std::size_t written = 0;
    auto fail = [&](std::string text) -> Status {
        (void)!::ftruncate(fd, static_cast<off_t>(written));
        ::close(fd);
        return Error{std::move(text)};
    };
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, data + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_error_text());
        }
        if (n == 0) return fail("failed to write whole buffer");
        written += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return fail(last_error_text());
    if (::close(fd) != 0 && errno != EINTR) return Error{last_error_text()};
    return ok_status();
}

}  // namespace reda::platform

namespace reda::platform {

std::optional<std::uint64_t> file_size(const Path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_file_tail(const Path& p, std::uint64_t from, std::size_t max_bytes) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{last_error_text()};
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        auto e = last_error_text();
        ::close(fd);
        return Error{e};
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
    start = std::max(start, std::min(from, size));
    std::string out(static_cast<std::size_t>(size - start), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

Status remove_file(const Path& p) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return Error{last_error_text()};
    return ok_status();
}

}  // namespace reda::platform
