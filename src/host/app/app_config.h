// The host's fixed configuration: identity, the one window, the page origin's
// host name. Read-only for the life of the process.
#pragma once

#include <string_view>

namespace reda::host {

struct Identity {
    std::string_view product_name;
    std::string_view identifier;  // also the webview data folder's name
};

// Sizes are logical pixels.
struct WindowSettings {
    std::string_view label;
    std::string_view page;  // key of the embedded asset the window opens
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool resizable;  // by the user dragging a border
    bool closable;
    bool decorated;  // system frame and title bar
    bool maximized;
    bool visible;
    bool focused;
    bool always_on_top;
    bool skip_taskbar;
    bool centered;  // false: the system places the window
};

struct AppConfig {
    Identity identity;
    WindowSettings window;
    // Host name of the page origin. Local storage belongs to the origin, so
    // it never changes from one version to the next.
    std::string_view page_host;
};

const AppConfig& app_config();

}  // namespace reda::host
