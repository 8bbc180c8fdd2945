// How many bits a classic CAN frame takes on the bus, for bus load.
//
// Without stuffing (from SOF to the end of the intermission):
//   standard: SOF 1, identifier 11, RTR 1, IDE 1, r0 1, DLC 4, data 8n, CRC 15,
//             CRC delimiter 1, ACK slot 1, ACK delimiter 1, EOF 7, intermission 3
//             = 47 + 8n
//   extended: SOF 1, base identifier 11, SRR 1, IDE 1, identifier extension 18,
//             RTR 1, r1 1, r0 1, DLC 4, data 8n, CRC 15, then as above = 67 + 8n
// Stuffing adds a bit after five equal bits from SOF to the end of the CRC sequence
// (34 + 8n bits standard, 54 + 8n extended); at worst one bit in four after the first:
// floor((stuffed - 1) / 4). A remote frame carries no data bytes whatever its DLC.
//
// Worked examples: a standard frame with 8 data bytes is 111 bits, 135 at worst; an
// extended one with 8 bytes 131 bits, 160 at worst; a standard frame with none 47, 55.
#pragma once

#include <cstdint>

namespace tarvelo::analysis {

struct FrameBits {
    std::uint32_t plain = 0;
    std::uint32_t worstCase = 0;
};

// `dataBytes` is clamped to 8.
FrameBits classicFrameBits(bool extended, bool remote, std::uint32_t dataBytes);

}  // namespace tarvelo::analysis
