/*
 * Formats the columns of one frame-log row into fixed LogText buffers. formatLogCell clears the
 * buffer and writes one column's text, taking words from CoreText::tr and digits from the two
 * local helpers; formatLogRow calls it for each column in order.
 */
#include "core/text/log_row.h"
#include "core/text/core_text.h"

#include <algorithm>

namespace tarvelo {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Zero-padded decimal of at least `width` digits.
void appendDecimal(LogText& out, std::uint32_t value, int width) {
    // Ten digits are enough for any 32-bit value.
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // Padding comes before the digits, and a value longer than width is written in full: 42 with
    // width 6 gives "000042".
    for (int i = n; i < width; ++i) {
        out.append('0');
    }
    while (n > 0) {
        out.append(digits[--n]);
    }
}

void appendHexByte(LogText& out, std::uint8_t b) {
    out.append(kHex[b >> 4]);
    out.append(kHex[b & 0xF]);
}

}  // namespace

void LogText::append(std::string_view s) {
    // Text past the capacity is dropped, so a long translation is cut short rather than written
    // beyond the buffer.
    const std::size_t n = std::min(s.size(), kCapacity - m_size);
    std::copy_n(s.data(), n, m_bytes.data() + m_size);
    m_size = static_cast<std::uint8_t>(m_size + n);
}

void formatLogCell(std::int32_t rowIndex, const LogEntry& entry, int column, LogText& out) {
    const CanFrame& f = entry.frame;
    out.clear();
    switch (column) {
        case kColumnSequence:
            appendDecimal(out, static_cast<std::uint32_t>(rowIndex), 6);
            break;
        case kColumnChannel:
            out.append("   ");
            // The channel number is written as stored, after three spaces.
            appendDecimal(out, entry.channel, 1);
            break;
        case kColumnTime:
            // Sent and failed rows show no time.
            if (entry.direction != Direction::Received) {
                out.append(CoreText::tr("    无"));
            } else {
                // The ticks are shown with one decimal: 12345 gives "000001234.5".
                appendDecimal(out, f.deviceTicks / 10, 9);
                out.append('.');
                appendDecimal(out, f.deviceTicks % 10, 1);
            }
            break;
        case kColumnDirection:
            out.append(entry.direction == Direction::Received ? CoreText::tr("  接收")
                       : entry.direction == Direction::Sent   ? CoreText::tr("  发送")
                                                              : CoreText::tr("发送失败"));
            break;
        case kColumnIdentifier:
            // Always eight hex digits, top nibble first: 0x7FF gives "000007FF".
            for (int shift = 28; shift >= 0; shift -= 4) {
                out.append(kHex[(f.id >> shift) & 0xF]);
            }
            break;
        case kColumnFrameType:
            out.append(f.has(trace::kExtended) ? CoreText::tr(" 扩展帧") : CoreText::tr(" 标准帧"));
            break;
        case kColumnFrameFormat:
            if (f.has(trace::kRemote)) {
                out.append(CoreText::tr(" 远程帧"));
            } else if (f.has(trace::kFd)) {
                out.append(f.has(trace::kBrs) ? CoreText::tr(" FD数据帧(BRS)")
                                              : CoreText::tr(" FD数据帧"));
            } else {
                out.append(CoreText::tr(" 数据帧"));
            }
            break;
        case kColumnDataLength:
            // Classic rows show the DLC as the adapter gave it (9 to 15 carry 8 bytes);
            // FD rows their length, which names their DLC (12 bytes: 9, ... 64: 15).
            out.append("   ");
            appendDecimal(out, f.has(trace::kFd) ? f.length : f.dlc, 2);
            break;
        case kColumnData:
            if (!f.has(trace::kRemote)) {
                // At most 64 bytes, each written as two digits and a space, which fill 192 of the
                // 199 bytes.
                const int n = std::min<int>(f.length, 64);
                for (int i = 0; i < n; ++i) {
                    appendHexByte(out, f.data[i]);
                    out.append(' ');
                }
            }
            break;
        // An unknown column leaves the cleared, empty text.
        default:
            break;
    }
}

LogRow formatLogRow(std::int32_t rowIndex, const LogEntry& entry) {
    LogRow row;
    for (int c = 0; c < kLogColumnCount; ++c) {
        formatLogCell(rowIndex, entry, c, row.columns[c]);
    }
    return row;
}

}  // namespace tarvelo
