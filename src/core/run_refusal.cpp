/*
 * Turns the platform's verdict on running a core into the error shown for it. The program is
 * located first, then the place it lies in and the kind of run decide whether network rights are
 * asked for, and the resulting right is mapped to a refusal or to nothing.
 */
#include "core/run_refusal.h"

#include <algorithm>

#include "core/installation.h"
#include "platform/paths.h"
#include "platform/program_search.h"

namespace reda::core {
namespace {

// The core the packages carry lies in one of their program folders.
bool is_shipped(const platform::Path& core) {
    const auto dirs = shipped_program_dirs();
    return core.has_parent_path() &&
           std::any_of(dirs.begin(), dirs.end(), [&](const platform::Path& d) { return d == core.parent_path(); });
}

}  // namespace

std::optional<CoreError> run_refusal_for(const platform::RunRight& right, std::string_view core) {
    switch (right.kind) {
        case platform::RunRight::Kind::group_only:
            return CoreError{
                .kind = CoreErrorKind::refused_by_group, .path = std::string(core), .subject = right.group};
        case platform::RunRight::Kind::no_network_rights:
            return CoreError{.kind = CoreErrorKind::no_capability, .path = std::string(core)};
        case platform::RunRight::Kind::may_run: break;
    }
    return std::nullopt;
}

std::optional<CoreError> run_refusal(std::string_view core, bool for_tun) {
    auto found = platform::find_program(core);
    // A core that cannot be found is not a refusal, so an empty answer does not prove that the
    // core exists.
    if (!found) return std::nullopt;
    return run_refusal_for(platform::core_run_right(*found, for_tun && is_shipped(*found)),
                           platform::path_to_utf8(*found));
}

}  // namespace reda::core
