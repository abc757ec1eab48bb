/*
 * Fills a core's home directory with the geodata files. The sources are searched in order, the
 * shipped data folders before those of the core program, and the first one holding a file supplies
 * it. It is copied when the home's copy is absent, of another size or older. A file found in no
 * source is accepted if the home already has one; otherwise its name joins the others in one
 * error.
 */
#include "core/geodata.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "common/product.h"
#include "core/installation.h"
#include "platform/program_search.h"

namespace reda::core {
namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

// A shipped copy is newer when the home has none, or one of another size or
// an older modification time.
bool needs_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!regular_file(to)) return true;
    const auto from_size = fs::file_size(from, ec);
    // A source whose size cannot be read is not copied, and the file already in the home stays in
    // use.
    if (ec) return false;
    const auto to_size = fs::file_size(to, ec);
    if (ec || to_size != from_size) return true;
    const auto from_time = fs::last_write_time(from, ec);
    if (ec) return false;
    const auto to_time = fs::last_write_time(to, ec);
    return ec || to_time < from_time;
}

// Copies through a temporary name, so a core never sees half a file.
Status copy_into(const fs::path& from, const fs::path& to) {
    // The temporary file lies beside its target, so the rename stays within one directory and
    // replaces the old file in one step.
    fs::path partial = to;
    partial += ".partial";
    std::error_code ec;
    fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
    // Without the source's time the copy would carry the time of copying: a file dated 10:00 and
    // copied at 12:00 would make a same-sized successor dated 11:00 look old to needs_copy.
    if (!ec) fs::last_write_time(partial, fs::last_write_time(from, ec), ec);
    if (!ec) fs::rename(partial, to, ec);
    if (ec) {
        // A separate code for the clean-up keeps the first failure in ec for the message.
        std::error_code ignored;
        fs::remove(partial, ignored);
        return Error{ec.message()};
    }
    return ok_status();
}

}  // namespace

Result<platform::Path> core_home_path() {
    auto dir = platform::runtime_dir_path(product::runtime_folder);
    if (!dir) return dir;
    return *dir / "core-home";
}

CoreResult<platform::Path> prepare_core_home(const std::vector<platform::Path>& sources) {
    auto home = core_home_path();
    if (!home) return CoreError{.kind = CoreErrorKind::file, .detail = home.error()};
    return prepare_home(*home, sources);
}

CoreResult<platform::Path> prepare_home(const platform::Path& home, const std::vector<platform::Path>& sources) {
    if (auto made = platform::ensure_runtime_dir(home.parent_path()); !made)
        return CoreError{.kind = CoreErrorKind::file, .detail = made.error()};
    std::error_code ec;
    // This makes a single level, so the parent has to exist by now; a home that is already there
    // is no error.
    fs::create_directory(home, ec);
    if (ec) return CoreError{.kind = CoreErrorKind::file, .detail = ec.message()};

    std::string missing;
    for (std::string_view name : kGeodataFiles) {
        const fs::path target = home / std::string(name);
        std::optional<fs::path> shipped;
        for (const auto& dir : sources) {
            if (regular_file(dir / std::string(name))) {
                shipped = dir / std::string(name);
                break;
            }
        }
        if (shipped) {
            if (needs_copy(*shipped, target)) {
                if (auto copied = copy_into(*shipped, target); !copied)
                    return CoreError{
                        .kind = CoreErrorKind::geodata_copy, .detail = copied.error(), .subject = std::string(name)};
            }
        } else if (!regular_file(target)) {
            // The loop goes on after a missing file, so the user learns of both at once, as in
            // "GeoSite.dat、Country.mmdb".
            missing += (missing.empty() ? "" : "、") + std::string(name);
        }
    }
    if (!missing.empty()) {
        // Name the first source folder that exists: that is where the user should put them.
        platform::Path where = sources.empty() ? home : sources.front();
        for (const auto& dir : sources) {
            std::error_code ignored;
            if (fs::is_directory(dir, ignored)) {
                where = dir;
                break;
            }
        }
        return CoreError{.kind = CoreErrorKind::no_geodata, .detail = missing, .path = platform::path_to_utf8(where)};
    }
    return home;
}

std::vector<platform::Path> geodata_sources_for(std::string_view core_program) {
    std::vector<platform::Path> sources = shipped_data_dirs();
    if (auto found = platform::find_program(core_program); found && found->has_parent_path()) {
        sources.push_back(found->parent_path());
        // A core reached through a link also has the files beside its real program.
        std::error_code ec;
        auto real = fs::canonical(*found, ec);
        // A program that is no link usually resolves to the folder already listed, which is not
        // added twice.
        if (!ec && real.has_parent_path() && real.parent_path() != found->parent_path())
            sources.push_back(real.parent_path());
    }
    return sources;
}

CoreResult<platform::Path> prepare_core_home_for(std::string_view core_program) {
    return prepare_core_home(geodata_sources_for(core_program));
}

}  // namespace reda::core
