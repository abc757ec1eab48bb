// Whether this user may run a core program: the packages let only one group
// execute the core they carry (it has network capabilities), and a core
// without those capabilities cannot open its TUN device for a user without
// administrator rights.
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace reda::platform {
namespace {

bool in_my_groups(gid_t gid) {
    if (::getegid() == gid) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

std::string group_name(gid_t gid) {
    std::vector<char> buf(16384);
    struct group g {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == 0 && found != nullptr) return found->gr_name;
    return std::to_string(gid);
}

// The file's permitted capabilities hold CAP_NET_ADMIN.
bool carries_net_admin(const Path& program) {
    std::uint32_t raw[VFS_CAP_U32_3 * 2 + 2] = {};
    const ssize_t got = ::getxattr(program.c_str(), "security.capability", raw, sizeof raw);
    if (got < static_cast<ssize_t>(sizeof(std::uint32_t) * 3)) return false;
    // Little-endian words: magic and flags, then permitted and inheritable
    // of the low 32 capabilities, which hold CAP_NET_ADMIN.
    const std::uint32_t permitted = raw[1];
    return (permitted & (1u << CAP_NET_ADMIN)) != 0;
}

}  // namespace

RunRight core_run_right(const Path& program, bool needs_file_capabilities) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (::access(program.c_str(), X_OK) != 0 && errno == EACCES) {
        if ((st.st_mode & S_IXGRP) && !in_my_groups(st.st_gid))
            return {RunRight::Kind::group_only, group_name(st.st_gid)};
        return {};
    }
    if (needs_file_capabilities && ::geteuid() != 0 && !carries_net_admin(program))
        return {RunRight::Kind::no_network_rights, {}};
    return {};
}

}  // namespace reda::platform
