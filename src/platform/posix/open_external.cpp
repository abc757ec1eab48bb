// Needs GIO (glib-2.0): the desktop's default handler for a URI scheme, the
// same lookup `gio open` does, started without a shell.
#include <gio/gio.h>

#include <string>

#include "platform/desktop.h"

namespace reda::platform {

Status open_external(std::string_view url) {
    const std::string text(url);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return ok_status();
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "no handler for this address";
    if (error != nullptr) g_error_free(error);
    return Error{reason};
}

}  // namespace reda::platform
