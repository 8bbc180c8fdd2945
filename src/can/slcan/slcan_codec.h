// The SLCAN (Lawicel) serial line protocol: frame lines and commands out, and a
// decoder for the bytes that come back. Pure functions, no I/O.
//
// Frame lines, each ended by CR:
//   tIIILDD..      standard data frame: 3 hex digits of identifier, DLC digit, data
//   TIIIIIIIILDD.. extended data frame: 8 hex digits of identifier
//   rIIIL, RIIIIIIIIL   remote frames (no data)
//   an optional 4 hex digit millisecond timestamp (0..59999) may follow the data
// "t1232AABB" is 0x123, two bytes AA BB; "T1FFFFFFF0" is 0x1FFFFFFF with no data.
// Answers: CR (ok), "z" CR / "Z" CR (frame sent), BEL (error), "Vhhss" CR (versions),
// "Nxxxx" CR (serial number), "Fxx" CR (the status flags, see kSlcanStatus*).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/vci.h"

namespace tarvelo {

// The line for one frame (DLC above 8 sends 8 bytes), CR included.
std::string slcanFrameLine(const CanFrameRecord& frame);

// "Sn" for the nine standard rates of the SJA1000 timing table, else "sXXYY" with
// the timing bytes; CR included.
std::string slcanBitRateCommand(std::uint8_t timing0, std::uint8_t timing1);

struct SlcanEvent {
    enum class Kind { Frame, Ok, Error, Version, Serial, Status };
    Kind kind;
    CanFrameRecord frame{};                    // Frame
    std::optional<std::uint16_t> timestampMs;  // Frame, when the adapter sent one
    std::string text;                          // Version and Serial: the digits
    std::uint8_t status = 0;                   // Status: the flags
};

// The status flags of the answer to "F" (cleared by the adapter once read).
inline constexpr std::uint8_t kSlcanStatusWarning = 0x04;
inline constexpr std::uint8_t kSlcanStatusOverrun = 0x08;
inline constexpr std::uint8_t kSlcanStatusPassive = 0x20;
inline constexpr std::uint8_t kSlcanStatusArbitrationLost = 0x40;
inline constexpr std::uint8_t kSlcanStatusBusError = 0x80;

// Parses one line without its CR: a frame, or nothing for anything else.
std::optional<SlcanEvent> parseSlcanLine(std::string_view line);

// Turns the byte stream into events; unknown lines and garbage are dropped without
// losing the frames around them. A line longer than any valid one is discarded.
class SlcanDecoder {
  public:
    void feed(std::string_view bytes, std::vector<SlcanEvent>& out);

  private:
    std::string m_line;
    bool m_overlong = false;
};

}  // namespace tarvelo
