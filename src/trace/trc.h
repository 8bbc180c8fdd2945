// The PEAK TRC format (text): versions 1.0 to 1.3, 2.0 and 2.1 read, 2.1 written.
//
// Grammar (lines end at LF, a CR before it is ignored; fields are separated by
// spaces; lines starting with ";" are comments, except the header keys):
//
//   header   = ";$FILEVERSION=" ("1.1" / "2.1")
//              ";$STARTTIME=" days           days since 1899-12-30 00:00 local time,
//                                            with a fraction (OLE automation date)
//              [";$COLUMNS=N,O,T,B,I,d,R,L,D"]   2.1: the columns below, in this order
//   v2.1     = number SP offset SP type SP bus SP id SP dir SP "-" SP dlc *(SP byte)
//     offset = milliseconds since the start, up to 3 decimals
//     type   = "DT" data / "RR" remote request / "FD" CAN FD / "FB" FD with bit-rate
//              switch / "FE" FD with error state / "BI" FD with both / "ER" error frame
//              (others, such as "ST" and "EV", are passed over)
//     bus    = 1.. (1 = CAN1); id = hex, 4 digits standard or 8 extended (as written;
//              read: above 7FF or more than 4 digits is extended)
//     dir    = "Rx" / "Tx"; dlc = the data length code: the bytes that follow are
//              min(dlc, 8) for classic frames, 12..64 for FD codes 9..15 (RR: none)
//   v1.1     = number ")" SP offset SP dir SP id SP length *(SP byte)    one bus
//              dir "Rx" / "Tx"; "RTR" in place of the bytes marks a remote frame;
//              "Warng" lines are passed over, "Error" lines are error frames
//   v1.0     = number ")" SP offset SP id SP length *(SP byte)    received, one bus
//              (id FFFFFFFF: the adapter's bus state, passed over)
//   v1.2/1.3 = number ")" SP offset SP bus SP dir SP id [SP "-"] SP length *(SP byte)
//   v2.0     = number SP offset SP type SP id SP dir SP length *(SP byte)
//              (length: the data's length, 12..64 for FD frames)
//   In 2.x, an "ER" line may have "-" for its id: an error frame (id 0x80, as a
//   bus error), its bytes the adapter's error data.
//
// Worked examples (2.1):
//   ;$FILEVERSION=2.1
//   ;$STARTTIME=46387.9999999884        2026-12-31 23:59:59.999 local
//   ;$COLUMNS=N,O,T,B,I,d,R,L,D
//         1         0.999 DT  1     0123 Rx -  2    11 22
//         2         1.001 DT  2 1FFFFFFF Tx -  8    01 02 03 04 05 06 07 08
//         3         1.004 RR  1     0321 Rx -  5
//         4         1.018 FB  2 18DAF110 Rx -  9    01 04 07 0A 0D 10 13 16 19 1C 1F 22
//         5  86400001.000 ER  1 00000080 Rx -  8    00 00 00 00 00 00 00 00
// Worked example (1.1):
//        1)       841.0  Rx         0300  8  00 00 00 00 04 00 00 00
//        2)      1841.2  Tx     18FF1234  0  RTR
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "trace/trace_file.h"
#include "trace/trace_frame.h"

namespace tarvelo::trace {

inline constexpr std::size_t kTrcMaxLine = 1024;

class TrcReader {
  public:
    void line(std::string_view text, std::uint64_t number,
              const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped);

  private:
    // 1.x lines ("N)") are told apart by their fields; 2.x lines follow the columns:
    // those of ";$COLUMNS=", else of the file's version (2.0: N,O,T,I,d,l,D; 2.1 and
    // a file without a version: N,O,T,B,I,d,R,L,D). The field of each column letter,
    // -1 when the file has none.
    void setColumns(std::string_view letters);
    std::int8_t column(char letter) const;
    std::array<std::int8_t, 10> m_columns{0, 1, 2, 3, 4, 5, 6, 7, -1, 8};  // N O T B I d R L l D
    bool m_columnsGiven = false;
    std::int64_t m_startNs = 0;
};

void readTrc(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
             SkipReport& skipped);
std::vector<TraceFrame> readTrc(std::string_view text, SkipReport& skipped);

std::unique_ptr<TraceWriter> createTrcWriter(BlockFile file);

// Local time in nanoseconds since 1970 as days since 1899-12-30 (and back).
double oleDaysOf(std::int64_t timeNs);
std::int64_t timeOfOleDays(double days);

}  // namespace tarvelo::trace
