// The Vector ASC format (text), read and written.
//
// Grammar (one item a line; lines end at LF, a CR before it is ignored; fields are
// separated by spaces or tabs):
//
//   file      = header *event ["End TriggerBlock"]
//   header    = "date" SP weekday SP month SP day SP time [SP ("am" / "pm")] SP year
//               "base" SP ("hex" / "dec") SP "timestamps" SP ("absolute" / "relative")
//               ["no"] "internal events logged"
//               ["// version" ...]
//               "Begin Triggerblock" [SP weekday SP month ... year]
//   month     = Jan .. Dec in English, or German (Mär/Mrz, Mai, Okt, Dez)
//   time      = HH ":" MM ":" SS ["." 1*6DIGIT]    local time of the measurement's start
//   event     = seconds SP channel SP classic       seconds since the start (relative:
//             / seconds SP channel SP "ErrorFrame"  since the event before); channel 1 =
//             / seconds SP "CANFD" SP channel SP dir SP fd      CAN1
//   classic   = id ["x"] SP dir SP "d" SP dlc *(SP byte)      min(dlc, 8) bytes
//             / id ["x"] SP dir SP "r" [SP dlc]               remote frame
//   dir       = "Rx" / "Tx"
//   fd        = id ["x"] [SP name] SP brs SP esi SP dlc SP length *(SP byte) *(SP number)
//
// Numbers (id, dlc, bytes) are hexadecimal, or decimal after "base dec"; the FD length
// is decimal. Error frames carry no details in ASC: they read as a bus error (class 80)
// with eight zero bytes. Lines the grammar does not know (comments, statistics, other
// events) are passed over; an event line that starts like a CAN event but does not
// follow the grammar is skipped and counted.
//
// Worked examples:
//   date Thu Dec 31 11:59:59.999 pm 2026
//   base hex  timestamps absolute
//   Begin Triggerblock Thu Dec 31 11:59:59.999 pm 2026
//      0.000999 1  123             Rx   d 2 11 22          CAN1, 0x123, at 23:59:59.999999
//      0.001000 2  1FFFFFFFx       Tx   d 0                CAN2, extended, sent, no data
//      0.002000 1  321             Rx   r 5                remote asking for 5 bytes
//      0.003000 1  ErrorFrame
//      0.004000 CANFD   2 Rx 18DAF110x  1 0 9 12 01 02 03 04 05 06 07 08 09 0A 0B 0C
//   End TriggerBlock
//
// The writer writes hex, absolute timestamps relative to the first frame's time
// (its date to the millisecond, in local time, as other tools expect), 12 h times
// with am/pm and English names.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "trace/trace_file.h"
#include "trace/trace_frame.h"

namespace tarvelo::trace {

// The longest line the reader takes (a CAN FD frame with every field is under 500).
inline constexpr std::size_t kAscMaxLine = 2048;

// Reads a whole ASC text.
void readAsc(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
             SkipReport& skipped);
std::vector<TraceFrame> readAsc(std::string_view text, SkipReport& skipped);

// Line by line, for files read in blocks: keeps the header's state between lines.
class AscReader {
  public:
    // One line without its line end; `number` counts from 1.
    void line(std::string_view text, std::uint64_t number,
              const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped);

  private:
    bool m_decimal = false;
    bool m_relative = false;
    std::int64_t m_startNs = 0;
    std::int64_t m_lastNs = 0;
};

std::unique_ptr<TraceWriter> createAscWriter(BlockFile file);

// "Thu Dec 31 11:59:59.999 pm 2026" for a time in nanoseconds since 1970 (local time);
// and back, also for 24 h times and German month names.
std::string ascDate(std::int64_t timeNs);
bool parseAscDate(std::string_view text, std::int64_t& timeNs);

}  // namespace tarvelo::trace
