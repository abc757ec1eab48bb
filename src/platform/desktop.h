// The user's desktop: opening addresses, telling why the program could not
// start, the webview's data folder, and where the desktop keeps its proxy
// setting.
#pragma once

#include <string_view>

#include "common/result.h"
#include "platform/paths.h"

namespace reda::platform {

// Opens an address (https, mailto, tel) with the desktop's default handler,
// without a shell. Does not wait for the opened program. The error is the
// system's description of why nothing could be opened.
Status open_external(std::string_view url);

// Tells the user why the program could not start: the text goes to the
// standard error stream, and on systems where a windowed program's standard
// error is often nowhere (Windows, started from the desktop) it is also shown
// in a message box titled `title` when the stream leads to no console, pipe
// or file. Returns once the user has closed the box.
void report_start_failure(std::string_view title, std::string_view text);

// The webview's data folder: a folder of the given name in the user's data
// directory (Linux: $XDG_DATA_HOME or ~/.local/share; Windows: the local
// application-data folder), created with missing parents when absent. An
// error is the whole description of the failure, in the platform's words.
Result<Path> webview_data_dir(std::string_view folder_name);

// Where the user's desktop keeps its proxy setting (an OS fact: Windows keeps
// it in the user's Internet Settings in the registry, a Linux desktop in the
// GNOME settings store that other desktops follow too).
enum class ProxySettingsStore { windows_internet_settings, gnome_settings };
ProxySettingsStore proxy_settings_store();

}  // namespace reda::platform
