#include "platform/desktop.h"

namespace reda::platform {

// GNOME's settings store (org.gnome.system.proxy), which the other Linux
// desktops and most programs there follow.
ProxySettingsStore proxy_settings_store() { return ProxySettingsStore::gnome_settings; }

}  // namespace reda::platform
