#include "platform/desktop.h"

namespace reda::platform {

// The current user's Internet Settings in the registry.
ProxySettingsStore proxy_settings_store() { return ProxySettingsStore::windows_internet_settings; }

}  // namespace reda::platform
