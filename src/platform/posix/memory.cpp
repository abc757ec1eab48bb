#include <sys/mman.h>

#include <cstdint>

#include "platform/system.h"

namespace reda::platform {
namespace {

void advise(std::uintptr_t from, std::uintptr_t to, int advice) {
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

void advise_bulk_fill(void* data, std::size_t size) {
    constexpr std::uintptr_t page = 4096;
    constexpr std::uintptr_t block = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = start + size;
    // Whole 2 MiB blocks inside the buffer may take a large page each.
    const std::uintptr_t first_block = (start + block - 1) & ~(block - 1);
    const std::uintptr_t last_block = end & ~(block - 1);
#ifdef MADV_HUGEPAGE
    if (last_block > first_block) advise(first_block, last_block, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // The ends cannot: they are made present now, one call each, instead of a
    // fault per page as they fill. That is less than 4 MiB in all, whatever
    // size was announced.
    const std::uintptr_t head_end = last_block > first_block ? first_block : end;
    const std::uintptr_t head_start = (start + page - 1) & ~(page - 1);
    advise(head_start, head_end & ~(page - 1), MADV_POPULATE_WRITE);
    if (last_block > first_block) advise(last_block, end & ~(page - 1), MADV_POPULATE_WRITE);
#endif
}

}  // namespace reda::platform
