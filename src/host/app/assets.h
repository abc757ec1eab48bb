// The page files, embedded into the executable when it is built (see
// cmake/embed_assets.cmake), and the window icon.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace reda::host {

struct EmbeddedFile {
    const char* key;  // "/index.html", "/styles.css", "/app.js"
    const unsigned char* data;
    std::size_t size;
};

// Defined by the generated source of each build of the app.
extern const EmbeddedFile embedded_page_files[];
extern const std::size_t embedded_page_file_count;
extern const unsigned char embedded_window_icon_png[];
extern const std::size_t embedded_window_icon_png_size;

// The stored bytes under a key, or nothing when no file has that key.
std::optional<std::string_view> get_asset(std::string_view key);

// The 256 x 256 RGBA window icon, as PNG bytes.
std::string_view window_icon_png();

}  // namespace reda::host
