/*
 * Counts a classic frame's bits as fixed overhead plus 8 per data byte, and adds one stuff bit per
 * four stuffable bits after the first.
 */
#include "analysis/frame_bits.h"

#include <algorithm>

namespace tarvelo::analysis {

FrameBits classicFrameBits(bool extended, bool remote, std::uint32_t dataBytes) {
    const std::uint32_t data = remote ? 0 : 8 * std::min<std::uint32_t>(dataBytes, 8);
    const std::uint32_t stuffed = (extended ? 54 : 34) + data;
    FrameBits bits;
    bits.plain = (extended ? 67 : 47) + data;
    // Example: an extended remote frame has stuffed = 54, so 67 + 13 = 80 at worst.
    bits.worstCase = bits.plain + (stuffed - 1) / 4;
    return bits;
}

}  // namespace tarvelo::analysis
