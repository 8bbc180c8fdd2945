// The log files of the free BUSMASTER tool (text, `.log`, like candump's): read only.
//
// Grammar (lines end at LF, a CR before it is ignored; fields are separated by spaces
// or tabs):
//
//   file     = 1*header *(frame / header)
//   header   = "***" text "***"          the first says "***BUSMASTER Ver x.y.z***";
//                                        those read (case ignored):
//     "***PROTOCOL CAN***"               other protocols' logs are not read (a note)
//     "***START DATE AND TIME " D ":" M ":" YYYY SP h ":" m ":" s ":" ms "***"
//                                        local time; the fields need no leading zeros
//     "***HEX***" / "***DEC***"          how the id and the bytes are written
//     "***SYSTEM MODE***"                time = the local time of day
//     "***ABSOLUTE MODE***"              time = since the start of logging
//     "***RELATIVE MODE***"              time = since the frame on the line before
//     "***<Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>***"   the columns, in
//                                        their order ("DataBytes" last)
//   frame    = time SP dir SP channel SP id SP type SP dlc *(SP byte)   (the default
//              columns; a columns header reorders them)
//     time   = h ":" m ":" s ":" fraction      fraction of the second, as written
//                                              (4 digits: tenths of a millisecond)
//     dir    = "Rx" / "Tx";  channel = 1.. (1 = CAN1)
//     id     = HEX: ["0x"] hex digits; DEC: decimal digits
//     type   = "s" standard / "x" extended / "sr" / "xr" remote
//     dlc    = the data's length, decimal: 0-8, or an FD length (12 ... 64: an FD frame)
//     byte   = HEX: 2 hex digits; DEC: 0-255
//
// Chosen where the files leave it open: without a start date, times count from
// 1970-01-01 00:00 UTC (SYSTEM times as times of that day, then the next); a
// SYSTEM time more than twelve hours before the line before is on the next day (a log
// across midnight), a smaller step back is kept as written (frames out of order); a
// file without a numbers header is HEX, without a mode header SYSTEM. A remote frame's
// dlc is the length it asks for. Lines that are not headers and do not follow the
// grammar are skipped and counted.
//
// Worked example (HEX, SYSTEM MODE):
//   ***BUSMASTER Ver 3.2.2***
//   ***PROTOCOL CAN***
//   ***[START LOGGING SESSION]***
//   ***START DATE AND TIME 31:12:2026 23:59:59:990***
//   ***HEX***
//   ***SYSTEM MODE***
//   ***<Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>***
//   23:59:59:9951 Rx 1 0x123 s 2 11 22           CAN1, at 23:59:59.9951 on Dec 31
//   0:00:00:0012 Tx 2 0x1FFFFFFF x 0             CAN2, sent, 2027-01-01 00:00:00.0012
//   0:00:00:0100 Rx 1 0x321 sr 5                 remote asking for 5 bytes
//   ***[STOP LOGGING SESSION]***
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "trace/trace_frame.h"

namespace tarvelo::trace {

// The longest line read (64 bytes written in decimal with wide spacing fit well).
inline constexpr std::size_t kBusmasterMaxLine = 1024;

// True when `start` (a file's first bytes) begins a BUSMASTER log.
bool isBusmasterLog(std::string_view start);

class BusmasterReader {
  public:
    // One line without its line end; `number` counts from 1.
    void line(std::string_view text, std::uint64_t number,
              const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped);

  private:
    enum class Mode : std::uint8_t { System, Absolute, Relative };
    enum Column : std::uint8_t { kTime, kDir, kChannel, kId, kType, kDlc, kData, kColumns };
    void header(std::string_view text, SkipReport& skipped);
    // A time of day (SYSTEM) as nanoseconds since 1970 on the log's current day; false
    // when the system cannot convert it.
    bool systemTime(std::int64_t dayNs, std::int64_t& timeNs);

    bool m_decimal = false;
    bool m_otherProtocol = false;
    // Each note once per file, however many sessions it holds.
    bool m_saidProtocol = false;
    bool m_saidDate = false;
    Mode m_mode = Mode::System;
    // The field of each column (kData: the first byte's).
    std::array<std::uint8_t, kColumns> m_columns{0, 1, 2, 3, 4, 5, 6};
    // The log's day (from its start date, then past each midnight) and the last time
    // of day read on it; without a start date, days since 1970-01-01 UTC.
    bool m_dated = false;
    int m_year = 1970, m_month = 1, m_day = 1;
    std::int64_t m_days = 0;
    std::int64_t m_lastDayNs = -1;
    // Where the local hour that starts at m_hourStartOfDayNs begins, since 1970
    // (-1: not worked out yet); converted once an hour, so summer time is followed.
    std::int64_t m_hourStartOfDayNs = -1;
    std::int64_t m_hourNs = 0;
    std::int64_t m_startNs = 0;  // ABSOLUTE: the start; RELATIVE: the frame before
};

void readBusmaster(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
                   SkipReport& skipped);
std::vector<TraceFrame> readBusmaster(std::string_view text, SkipReport& skipped);

}  // namespace tarvelo::trace
