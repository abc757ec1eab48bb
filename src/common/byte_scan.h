// Finding the first byte of interest among sixteen at once: plain text is
// skipped a block at a time, and the loop stops only where a byte needs care.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace reda::byte_scan {

// Sixteen bytes as one vector; the compiler turns lane-wise operations on it
// into SIMD instructions.
using Block = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kBlock = sizeof(Block);

inline Block load(const char* p) {
    Block b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

// One bit a lane, lane 0 lowest, set where the lane is non-zero.
template <class Lanes>
inline unsigned lane_bits(Lanes lanes) {
#if defined(__SSE2__)
    __m128i v;
    std::memcpy(&v, &lanes, sizeof v);
    return static_cast<unsigned>(_mm_movemask_epi8(v));
#else
    unsigned bits = 0;
    for (std::size_t i = 0; i < kBlock; ++i) bits |= (lanes[i] != 0 ? 1u : 0u) << i;
    return bits;
#endif
}

// Index of the first set lane, or kBlock when none is.
inline std::size_t first_set(unsigned bits) {
    return bits == 0 ? kBlock : static_cast<std::size_t>(std::countr_zero(bits));
}

// The first byte at `p` that is not ASCII.
inline std::size_t first_non_ascii(const char* p) { return first_set(lane_bits(load(p) >= 0x80)); }

// The first byte at `p` that a JSON string cannot hold as it is: a control
// character, a quote or a backslash.
inline std::size_t first_json_special(const char* p) {
    const Block b = load(p);
    return first_set(lane_bits((b < 0x20) | (b == '"') | (b == '\\')));
}

}  // namespace reda::byte_scan
