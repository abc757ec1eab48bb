// The page's requests in the GTK shell: the custom scheme's requests are
// answered from the embedded page; anything else is not found.
#include <optional>
#include <string>

#include "host/shells/webkitgtk_shell.h"

namespace reda::host {

void GtkShell::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::optional<ServedFile> file = static_cast<GtkShell*>(self)->core_.serve(uri != nullptr ? uri : "");
    if (!file) {
        Owned<GError, g_error_free> error(
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri != nullptr ? uri : ""));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The bytes live in the executable for the whole run: no copy, no free.
    GOwned<GInputStream> stream(
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
    GOwned<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(file->content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace reda::host
