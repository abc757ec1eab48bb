#include "core/locator.h"

#include <algorithm>
#include <chrono>

#include "common/product.h"
#include "core/installation.h"
#include "platform/program_search.h"

namespace reda::core {
namespace {

// The core's program: its name in fixed places, and every name the last
// search stage tries, in order.
constexpr std::string_view kCoreName = "mihomo";
constexpr std::string_view kSearchNames[] = {"mihomo", "clash-meta", "clash"};
// Each run of the system's search answers in well under a second; one still
// running after this is ended, and the search is given up, as the names
// after it would hang the same way.
constexpr std::chrono::milliseconds kSearchRunLimit{5000};

}  // namespace

CorePlaces current_core_places() {
    CorePlaces places;
    places.env_value = platform::env_var("DIZOZE_ROVADE");
    if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) places.exe_dir = exe->parent_path();
    places.dev_dir = development_tree();
    places.shipped_dirs = shipped_program_dirs();
    return places;
}

std::vector<platform::Path> core_candidates(const CorePlaces& places) {
    std::vector<platform::Path> list;
    if (places.env_value) list.push_back(platform::path_from_utf8(*places.env_value));
    const auto names = platform::program_file_names(kCoreName);
    if (places.exe_dir) {
        for (const auto& n : names) list.push_back(*places.exe_dir / "bin" / n);
        for (const auto& n : names) list.push_back(*places.exe_dir / n);
    }
    // The core the package carries, before anything the program search finds.
    for (const auto& dir : places.shipped_dirs) {
        for (const auto& n : names) {
            const auto candidate = dir / n;
            if (std::find(list.begin(), list.end(), candidate) == list.end()) list.push_back(candidate);
        }
    }
    if (places.dev_dir) {
        for (const auto& n : names) list.push_back(*places.dev_dir / "bin" / n);
        // This platform's own build of the core, in the development tree.
        if (!product::dev_program_folder.empty())
            list.push_back(*places.dev_dir / "bin" / std::string(product::dev_program_folder) / names.back());
    }
    return list;
}

std::optional<std::string> find_core_in(const CorePlaces& places) {
    for (const auto& candidate : core_candidates(places)) {
        if (!candidate.empty() && platform::path_exists(candidate)) return platform::path_to_utf8(candidate);
    }
    for (std::string_view stage : kSearchNames) {
        for (const auto& name : platform::program_file_names(stage)) {
            const auto found = platform::program_on_search_path(name, kSearchRunLimit);
            if (!found) return std::nullopt;
            if (*found) return name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_core() { return find_core_in(current_core_places()); }

}  // namespace reda::core
