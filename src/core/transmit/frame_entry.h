// A transmit-panel row turned into a channel's transmit job: the identifier checks,
// the data parsing and the count and period. The panel and its tests share this one
// parser, so the two never disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "can/can_backend.h"
#include "core/bus/transmit_job.h"
#include "core/text/message_sink.h"

namespace tarvelo {

// A row as the widgets hold it. A combo with no selection has index -1.
struct FrameEntryTexts {
    int frameTypeIndex = 0;  // 0 "标准帧", 1 "扩展帧"
    // 0 "数据帧", 1 "远程帧", 2 "FD数据帧", 3 "FD数据帧(BRS)" (CAN FD, the data phase at
    // the data bit rate)
    int frameFormatIndex = 0;
    std::string id;      // "00000000"
    std::string data;    // "00 01 02 03 04 05 06 07"
    std::string count;   // "1"
    std::string period;  // "0"
    bool operator==(const FrameEntryTexts&) const = default;
};

// What a valid row sets in the job's frame; the rest of the frame stays as it was.
struct FrameEntry {
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    bool fd = false;
    bool brs = false;
    std::uint8_t dataLen = 0;   // an FD frame's is padded up to an FD length
    std::uint8_t typedLen = 0;  // the bytes typed, before the padding
    std::uint8_t data[64] = {};
    std::uint32_t periodMs = 0;
    std::int32_t count = 0;
};

// The row, or the message that rejects it:
//   ID not 8 characters (bytes)    "ID位数必须为8位"
//   a space among them             "ID中存在空格"
//   extended above 0x1FFFFFFF      "扩展帧ID不能大于0x1fffffff"
//   standard above 0x7FF           "标准帧ID不能大于0x07ff"
// The ID is normalised first ('g' and 'x' become 'F': "0x000123" is 0x0F000123). The
// data loses its spaces, keeps 16 characters (128 for an FD frame), and a lone last
// digit becomes a byte of its own ("123" gives 12 03); the data, count and period never
// reject a row. An FD frame's length between the FD lengths (0-8, 12, 16, 20, 24, 32,
// 48, 64) is padded up with kFdPadding bytes.
std::variant<FrameEntry, std::string> parseFrameEntry(const FrameEntryTexts& texts);

// What an FD frame's payload is padded with up to its length.
inline constexpr std::uint8_t kFdPadding = 0x00;
inline constexpr int kFormatFd = 2;
inline constexpr int kFormatFdBrs = 3;
inline bool isFdFormat(int frameFormatIndex) {
    return frameFormatIndex == kFormatFd || frameFormatIndex == kFormatFdBrs;
}

// The bytes `data` holds as the panel reads it for a frame of `frameFormatIndex`, and
// the length an FD frame sends them as, where that length is padded up; nothing
// otherwise.
struct FdPadding {
    std::uint8_t typed = 0;
    std::uint8_t sent = 0;
};
std::optional<FdPadding> fdPadding(int frameFormatIndex, const std::string& data);
// The same in words, "10字节：按12字节发送，补00"; empty where nothing is padded.
std::string fdPaddingNote(int frameFormatIndex, const std::string& data);

// The format of a row set from a database message by its signal values: a CAN FD
// message, or one longer than a classic frame, goes as an FD frame (with bit-rate
// switch, unless the row already was an FD row without it); the others as data frames.
int formatOfMessageRow(bool fdMessage, std::uint32_t length, int rowFormatIndex);

// The frame a valid row makes of the job's previous frame: data bytes past the new
// length and the reserved bytes are left as they were (an FD frame's are cleared).
CanFrame applyFrameEntry(const FrameEntry& entry, CanFrame frame);

// The send button: parses the row and arms the channel's job with it, or shows the
// message and leaves the job exactly as it was (also for an FD frame on a channel not
// open as an FD channel). Returns whether the job was armed.
bool SendFromPanel(int channel, const FrameEntryTexts& texts, MessageSink& messages);

// The stop button: no further send on the channel.
void StopTransmit(int channel);

}  // namespace tarvelo
