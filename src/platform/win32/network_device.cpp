/*
 * Tells whether a network adapter with the given friendly name exists by walking the IP helper's
 * adapter list; a failed query also answers false.
 */
#include <winsock2.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/network.h"
#include "platform/win32/wide.h"

namespace reda::platform {

bool network_device_exists(const std::string& name) {
    if (name.empty()) return false;
    const std::wstring wanted = win32::widen(name);
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the two calls; a few tries settle it.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // On overflow the call stores the size it needs in size, so the next pass grows the buffer
        // to that.
        buffer.resize(size);
        result = ::GetAdaptersAddresses(
            AF_UNSPEC,
            GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_UNICAST, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return false;
    // The entries are linked inside buffer, which must outlive the walk.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next)
        if (a->FriendlyName != nullptr && wanted == a->FriendlyName) return true;
    return false;
}

}  // namespace reda::platform
