// The core's home directory and the geodata files its rules need.
//
// The core is run with a home directory of ours inside the runtime
// directory. Before each start the host copies the geodata files that ship
// with the app into it, so the core never has to download them: a first
// start that must reach the download without the proxy fails for many users,
// and only after a long silent wait.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/core_error.h"
#include "platform/paths.h"

namespace reda::core {

// The files the page's rules need: the site lists and the country database.
inline constexpr std::string_view kGeodataFiles[] = {"GeoSite.dat", "Country.mmdb"};

// The environment variable through which the core learns its home directory.
inline constexpr std::string_view kCoreHomeVariable = "CLASH_HOME_DIR";

// runtime directory / core-home
Result<platform::Path> core_home_path();

// Makes the core's home directory and brings every geodata file into it that
// is missing there or older than a shipped copy. Answers the home directory,
// or a message for the user naming the files found nowhere and where they go.
CoreResult<platform::Path> prepare_core_home(const std::vector<platform::Path>& sources);

// The same for any home directory.
CoreResult<platform::Path> prepare_home(const platform::Path& home, const std::vector<platform::Path>& sources);

// The sources for the core program about to be started (its path or bare
// name): the app's data folder, the program's folder, and the folder of the
// program a link points to.
std::vector<platform::Path> geodata_sources_for(std::string_view core_program);
// prepare_core_home for that program.
CoreResult<platform::Path> prepare_core_home_for(std::string_view core_program);

}  // namespace reda::core
