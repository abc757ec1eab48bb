#include <sys/mman.h>

#include <cstdint>

#include "platform/platform.h"

namespace reda::platform {

void advise_bulk_fill(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // Only whole 2 MiB blocks inside the buffer can take a large page.
    constexpr std::uintptr_t block = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + block - 1) & ~(block - 1);
    const std::uintptr_t last = (start + size) & ~(block - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace reda::platform
