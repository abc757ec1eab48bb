// Where the installed app keeps what its packages ship, found from the
// executable's own place and the packages' layout (common/product.h). The
// folders need not exist.
#pragma once

#include <vector>

#include "platform/paths.h"

namespace reda::core {

// The programs the app runs: the core, and on Linux the guard it runs under
// (Linux: lib/NAME beside the bin/ folder of the executable, or the lib/NAME
// folder a tool lies in; Windows: the bin folder beside the executable).
std::vector<platform::Path> shipped_program_dirs();
// The data files (geodata): Linux share/NAME, Windows the same bin folder.
std::vector<platform::Path> shipped_data_dirs();

// The same for an executable that lies in `exe_dir`.
std::vector<platform::Path> shipped_program_dirs_for(const platform::Path& exe_dir);
std::vector<platform::Path> shipped_data_dirs_for(const platform::Path& exe_dir);

}  // namespace reda::core
