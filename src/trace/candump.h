// The candump log format (`candump -l`, can-utils' log files), read and written.
//
// Grammar, one frame a line (lines end at LF; a CR before it is ignored):
//
//   line      = "(" seconds "." fraction ")" SP interface SP frame [SP direction]
//   seconds   = 1*DIGIT                  since 1970-01-01 UTC
//   fraction  = 1*9DIGIT                 6 digits written (microseconds), up to 9 read
//   interface = 1*VCHAR                  channel: its trailing number ("can1", "vcan1":
//                                        CAN2) if free, else the lowest free one (see
//                                        CandumpChannels); the writer keeps the name
//   frame     = id "#" classic / id "##" fdflags fddata
//   id        = 3HEXDIG                  standard identifier, up to 7FF
//             / 8HEXDIG                  extended identifier, up to 1FFFFFFF; with bit
//                                        29 (20000000) set: an error frame, the rest
//                                        being its error class
//   classic   = *8(2HEXDIG) ["_" HEXDIG] data; "_" gives a raw DLC 9-F for 8 bytes
//             / "R" [DIGIT ["_" HEXDIG]] remote frame and its length (0-8) or raw DLC
//   fdflags   = HEXDIG                   bit 0 bit-rate switch, bit 1 error state
//   fddata    = *64(2HEXDIG)             0-8, 12, 16, 20, 24, 32, 48 or 64 bytes
//   direction = "R" / "T"                received / sent; received when absent
//
// Worked examples:
//   (1436509052.249713) can0 044#2A366C2BBA      standard, 5 bytes, received
//   (1436509052.249713) can1 12345678# T         extended, no data, sent by us, CAN2
//   (0000000100.000000) can0 123#R               remote, length 0
//   (0000000100.000000) can0 123#R5              remote asking for 5 bytes
//   (0000000100.000000) can0 123#1122334455667788_C   8 bytes sent with DLC 12
//   (0000000100.000000) can0 123##31122          FD, BRS and ESI, 2 bytes
//   (0000000100.000000) can0 20000080#0000000000000000  error frame, class 80 (bus error)
//
// Lines that are empty or start with "#" are passed over; so are can-utils'
// "DROPCOUNT" notes. Any other line that does not follow the grammar is skipped and
// its number kept in the SkipReport; the frames around it are read.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace_frame.h"

namespace tarvelo::trace {

// The longest line the writer makes (an FD frame with 64 bytes), and the longest the
// reader takes: longer ones are skipped.
inline constexpr std::size_t kCandumpMaxLine = 200;

// Writes `frame` as one line, with its line end, into `out` (kCandumpMaxLine bytes at
// least); returns the bytes written. Allocates nothing. The interface is `name`, or
// canN (N: the frame's channel) when it is empty.
std::size_t formatCandumpLine(const TraceFrame& frame, char* out, std::string_view name = {});
std::string candumpLine(const TraceFrame& frame);

// Maps interface names to channel numbers, one map per file being read, the same way
// whatever reads the file: a name ending in a number (can1, vcan1, slcan1) is that
// channel (CAN2) unless another name has it already; a name without one, or whose
// number is taken, gets the lowest free channel. Two names never share a channel; a
// 257th name has none (its lines are skipped).
class CandumpChannels {
  public:
    std::optional<std::uint8_t> channelOf(std::string_view name);
    // The names met so far, in order, and their channels.
    std::size_t size() const { return m_names.size(); }
    const std::string& name(std::size_t i) const { return m_names[i]; }
    std::uint8_t channel(std::size_t i) const { return m_channels[i]; }

  private:
    [[gnu::noinline]] std::optional<std::uint8_t> added(std::string_view name);
    std::vector<std::string> m_names;
    std::vector<std::uint8_t> m_channels;
    std::bitset<256> m_taken;
    std::size_t m_last = 0;  // the name met last (lines mostly repeat it)
};

// The longest interface name the writer puts in a line (the system's names have up to
// 15 characters); a longer one is written as canN.
inline constexpr std::size_t kCandumpMaxName = 31;
// `name` if a line can carry it (1 to kCandumpMaxName visible characters, no '#'),
// else empty (canN is written).
std::string candumpInterfaceName(std::string_view name);

enum class LineKind { Frame, Blank, Bad };

// One line (without its line end).
LineKind parseCandumpLine(std::string_view line, CandumpChannels& channels, TraceFrame& out);

// Line by line, for files read in blocks, like the other formats' readers.
class CandumpReader {
  public:
    const CandumpChannels& channels() const { return m_channels; }
    // One line without its line end; `number` counts from 1.
    void line(std::string_view text, std::uint64_t number,
              const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped);

  private:
    CandumpChannels m_channels;
    TraceFrame m_frame;
};

// Every frame of a whole log, in file order, handed to `sink`; what could not be read
// goes to `skipped` by line number (1 = first line). A last line without its line end
// is read too.
void readCandump(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
                 SkipReport& skipped);
std::vector<TraceFrame> readCandump(std::string_view text, SkipReport& skipped);

}  // namespace tarvelo::trace
