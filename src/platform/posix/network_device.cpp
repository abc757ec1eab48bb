/*
 * Checks an interface name by its kernel index, where 0 means none.
 */
#include <net/if.h>

#include "platform/network.h"

namespace reda::platform {

bool network_device_exists(const std::string& name) {
    return !name.empty() && name.size() < IF_NAMESIZE && ::if_nametoindex(name.c_str()) != 0;
}

}  // namespace reda::platform
