/*
 * Finds embedded files by exact, case-sensitive key in a linear scan and returns views onto the
 * linked-in bytes without copying them.
 */
#include "host/app/assets.h"

namespace reda::host {

std::optional<std::string_view> get_asset(std::string_view key) {
    for (std::size_t i = 0; i < embedded_page_file_count; ++i) {
        const EmbeddedFile& f = embedded_page_files[i];
        if (key == f.key) return std::string_view(reinterpret_cast<const char*>(f.data), f.size);
    }
    return std::nullopt;
}

std::string_view window_icon_png() {
    return {reinterpret_cast<const char*>(embedded_window_icon_png), embedded_window_icon_png_size};
}

}  // namespace reda::host
