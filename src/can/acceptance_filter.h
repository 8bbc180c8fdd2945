// The single-filter acceptance test of the SJA1000 controller, as adapters apply the
// acceptance code and mask of ChannelInitConfig.
#pragma once

#include <cstdint>

#include "can/can_backend.h"
#include "can/vci.h"

namespace tarvelo {

// Where a frame's identifier and remote bit sit in the 32-bit code and mask:
// a standard frame puts its 11 bits in 31..21 and RTR in 20 (bits 19..0 would
// compare data bytes on the chip; adapters leave them to the mask and we ignore
// them); an extended frame puts its 29 bits in 31..3 and RTR in 2 (bits 1..0 unused).
inline std::uint32_t acceptanceBits(const CanFrameRecord& frame) {
    const std::uint32_t rtr = frame.remoteFlag ? 1u : 0u;
    if (frame.externFlag) {
        return ((frame.id & 0x1FFFFFFFu) << 3) | (rtr << 2);
    }
    return ((frame.id & 0x7FFu) << 21) | (rtr << 20);
}

// The bits of acceptanceBits() that the chip compares for this frame format.
inline std::uint32_t acceptanceComparedBits(const CanFrameRecord& frame) {
    return frame.externFlag ? 0xFFFFFFFCu : 0xFFF00000u;
}

// True when the frame passes: every compared bit whose mask bit is 0 equals the
// code's bit. Code 0 with mask 0xFFFFFFFF passes everything.
inline bool acceptancePasses(std::uint32_t code, std::uint32_t mask, const CanFrameRecord& frame) {
    const std::uint32_t compared = acceptanceComparedBits(frame) & ~mask;
    return ((acceptanceBits(frame) ^ code) & compared) == 0;
}

// The same for a native frame.
inline bool acceptancePasses(std::uint32_t code, std::uint32_t mask, const CanFrame& frame) {
    CanFrameRecord r{};
    r.id = frame.id;
    r.externFlag = frame.has(trace::kExtended) ? 1 : 0;
    r.remoteFlag = frame.has(trace::kRemote) ? 1 : 0;
    return acceptancePasses(code, mask, r);
}

}  // namespace tarvelo
