#include "core/transmit/frame_entry.h"
#include "core/text/core_text.h"

#include <algorithm>

#include "core/bus/shared_state.h"
#include "core/settings/settings_file.h"
#include "core/text/hex_text.h"

namespace tarvelo {

std::variant<FrameEntry, std::string> parseFrameEntry(const FrameEntryTexts& t) {
    FrameEntry e;
    e.count = parseDecimal(t.count);
    e.periodMs = static_cast<std::uint32_t>(parseDecimal(t.period));
    // No selection counts as the second item: extended, remote.
    e.extended = t.frameTypeIndex != 0;
    e.remote = t.frameFormatIndex != 0;

    if (t.id.size() != 8) {
        return std::string(CoreText::tr("ID位数必须为8位"));
    }
    if (t.id.find(' ') != std::string::npos) {
        return std::string(CoreText::tr("ID中存在空格"));
    }
    std::string id = t.id;
    std::transform(id.begin(), id.end(), id.begin(), normalizeHexChar);
    for (int i = 0; i < 8; i += 2) {
        e.id = (e.id << 8) | HexPairToByte(id[i], id[i + 1]);
    }
    if (e.extended && e.id > 0x1FFFFFFFu) {
        return std::string(CoreText::tr("扩展帧ID不能大于0x1fffffff"));
    }
    if (!e.extended && e.id > 0x7FFu) {
        return std::string(CoreText::tr("标准帧ID不能大于0x07ff"));
    }

    std::string data;
    for (char c : t.data) {
        if (c != ' ' && data.size() < 16) {
            data += c;
        }
    }
    if (data.size() % 2 == 1) {
        data.insert(data.size() - 1, 1, '0');
    }
    std::transform(data.begin(), data.end(), data.begin(), normalizeHexChar);
    e.dataLen = static_cast<std::uint8_t>(data.size() / 2);
    for (std::size_t i = 0; i < e.dataLen; ++i) {
        e.data[i] = HexPairToByte(data[2 * i], data[2 * i + 1]);
    }
    return e;
}

CanFrame applyFrameEntry(const FrameEntry& e, CanFrame frame) {
    frame.id = e.id;
    frame.timeNs = 0;
    frame.deviceTicks = 0;
    frame.flags = static_cast<std::uint8_t>((e.remote ? trace::kRemote : 0) |
                                            (e.extended ? trace::kExtended : 0));
    frame.length = e.dataLen;
    frame.dlc = e.dataLen;
    std::copy_n(e.data, e.dataLen, frame.data.begin());
    return frame;
}

bool SendFromPanel(int channel, const FrameEntryTexts& texts, MessageSink& messages) {
    const auto parsed = parseFrameEntry(texts);
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        messages.show(*message);
        return false;
    }
    const FrameEntry& e = std::get<FrameEntry>(parsed);
    TransmitJobSlot& slot = g_transmitJob[channel];
    // Frame, period and count go in as one: the worker never sends a mixture.
    slot.arm(TransmitJob{applyFrameEntry(e, slot.snapshot().frame), e.periodMs, e.count});
    return true;
}

void StopTransmit(int channel) {
    g_transmitJob[channel].stop();
}

}  // namespace tarvelo
