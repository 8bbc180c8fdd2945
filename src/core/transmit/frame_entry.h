// A transmit-panel row turned into a channel's transmit job: the identifier checks,
// the data parsing and the count and period. The panel and its tests share this one
// parser, so the two never disagree.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "can/can_backend.h"
#include "core/bus/transmit_job.h"
#include "core/text/message_sink.h"

namespace tarvelo {

// A row as the widgets hold it. A combo with no selection has index -1.
struct FrameEntryTexts {
    int frameTypeIndex = 0;    // 0 "标准帧", 1 "扩展帧"
    int frameFormatIndex = 0;  // 0 "数据帧", 1 "远程帧"
    std::string id;            // "00000000"
    std::string data;          // "00 01 02 03 04 05 06 07"
    std::string count;         // "1"
    std::string period;        // "0"
    bool operator==(const FrameEntryTexts&) const = default;
};

// What a valid row sets in the job's frame; the rest of the frame stays as it was.
struct FrameEntry {
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    std::uint8_t dataLen = 0;
    std::uint8_t data[8] = {};
    std::uint32_t periodMs = 0;
    std::int32_t count = 0;
};

// The row, or the message that rejects it:
//   ID not 8 characters (bytes)    "ID位数必须为8位"
//   a space among them             "ID中存在空格"
//   extended above 0x1FFFFFFF      "扩展帧ID不能大于0x1fffffff"
//   standard above 0x7FF           "标准帧ID不能大于0x07ff"
// The ID is normalised first ('g' and 'x' become 'F': "0x000123" is 0x0F000123). The
// data loses its spaces, keeps 16 characters, and a lone last digit becomes a byte
// of its own ("123" gives 12 03); the data, count and period never reject a row.
std::variant<FrameEntry, std::string> parseFrameEntry(const FrameEntryTexts& texts);

// The frame a valid row makes of the job's previous frame: data bytes past the new
// length and the reserved bytes are left as they were.
CanFrame applyFrameEntry(const FrameEntry& entry, CanFrame frame);

// The send button: parses the row and arms the channel's job with it, or shows the
// message and leaves the job exactly as it was. Returns whether the job was armed.
bool SendFromPanel(int channel, const FrameEntryTexts& texts, MessageSink& messages);

// The stop button: no further send on the channel.
void StopTransmit(int channel);

}  // namespace tarvelo
