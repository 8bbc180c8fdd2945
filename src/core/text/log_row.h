// One line of the frame list: what a row of the frame log holds, and the nine texts
// it shows. The list and the saved report both get their texts from formatLogCell, so
// the two never disagree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "can/can_backend.h"

namespace tarvelo {

// SendFailed: a transmit the driver refused (result 0 or the error value); logged so
// that the user sees it, but never counted as sent.
enum class Direction : std::uint8_t { Received = 0, Sent = 1, SendFailed = 2 };

// What the worker stores for a row: the frame as logged, its channel and direction,
// and when it crossed the bus (nanoseconds since 1970; 0 when unknown), which the
// list does not show but a saved trace keeps. The log keeps the entry's channel and
// time (a row read back has them in its frame too) and the frame's direction flags.
struct LogEntry {
    CanFrame frame{};
    std::uint8_t channel = 0;
    Direction direction = Direction::Received;
    std::int64_t timeNs = 0;
};

enum LogColumn : int {
    kColumnSequence = 0,
    kColumnChannel,
    kColumnTime,
    kColumnDirection,
    kColumnIdentifier,
    kColumnFrameType,
    kColumnFrameFormat,
    kColumnDataLength,
    kColumnData,
    kLogColumnCount
};

// A short text in a fixed inline buffer (UTF-8), so formatting allocates nothing;
// room for the 64 data bytes of a CAN FD frame.
class LogText {
  public:
    static constexpr std::size_t kCapacity = 199;
    std::string_view view() const { return {m_bytes.data(), m_size}; }
    void clear() { m_size = 0; }
    void append(std::string_view s);
    void append(char c) { m_bytes[m_size++] = c; }
    bool operator==(std::string_view s) const { return view() == s; }

  private:
    std::array<char, kCapacity> m_bytes{};
    std::uint8_t m_size = 0;
};

// The nine texts of one list line, in column order.
struct LogRow {
    std::array<LogText, kLogColumnCount> columns;
};

// The text of one column of row `rowIndex` (its sequence number is the index).
void formatLogCell(std::int32_t rowIndex, const LogEntry& entry, int column, LogText& out);
LogRow formatLogRow(std::int32_t rowIndex, const LogEntry& entry);

}  // namespace tarvelo
