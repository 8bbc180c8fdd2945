// Bit rate and frame length on the wire, from the SJA1000 bus timing bytes that
// ChannelInitConfig carries (16 MHz controller clock, as on common adapters).
#pragma once

#include <cstdint>

#include "can/vci.h"
#include "trace/trace_frame.h"

namespace tarvelo {

// Bits per second for BTR0/BTR1: tq = 2 * (BRP + 1) / 16 MHz, and one bit is
// 1 + (TSEG1 + 1) + (TSEG2 + 1) quanta. 0x00/0x1C gives 500000, 0xBF/0xFF gives 5000.
inline double bitRateFromTiming(std::uint8_t timing0, std::uint8_t timing1) {
    const unsigned brp = (timing0 & 0x3Fu) + 1u;
    const unsigned tseg1 = (timing1 & 0x0Fu) + 1u;
    const unsigned tseg2 = ((timing1 >> 4) & 0x07u) + 1u;
    return 8'000'000.0 / (brp * (1u + tseg1 + tseg2));
}

// Nominal bits one frame occupies on the bus, interframe space included and bit
// stuffing left out: 47 + 8n for a standard frame, 67 + 8n for an extended one,
// with no data bits in a remote frame.
inline unsigned frameBitCount(bool extended, bool remote, unsigned dataLen) {
    const unsigned bytes = remote ? 0u : (dataLen > 8u ? 8u : dataLen);
    return (extended ? 67u : 47u) + 8u * bytes;
}

using trace::FdFrameBits;
using trace::fdFrameBits;

// Nanoseconds a CAN FD frame occupies the bus at `nominal` bits per second, its data
// phase at `data` when `brs`.
inline double fdFrameNs(bool extended, unsigned length, bool brs, double nominal, double data) {
    const FdFrameBits bits = fdFrameBits(extended, length);
    return bits.nominal * 1e9 / nominal + bits.data * 1e9 / (brs && data > 0 ? data : nominal);
}

}  // namespace tarvelo
