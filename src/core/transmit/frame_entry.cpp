/*
 * Turns a transmit-panel row's texts into a FrameEntry, then into a CanFrame laid over the channel
 * job's previous frame, and arms that channel's transmit job. parseFrameEntry is the single
 * parser. fdPadding and fdPaddingNote reuse its data-digit rule to tell the user how an FD payload
 * will be padded. SendFromPanel runs the parse, the FD-channel check and applyFrameEntry in that
 * order, and any rejection leaves the job slot untouched.
 */
#include "core/transmit/frame_entry.h"
#include "core/text/core_text.h"

#include <algorithm>
#include <cstdio>

#include "core/bus/shared_state.h"
#include "core/settings/settings_file.h"
#include "core/text/hex_text.h"

namespace tarvelo {

namespace {

// The data digits as the panel keeps them: no spaces, at most `maxDigits`, a lone last
// digit made a byte of its own.
std::string dataDigits(const std::string& typed, std::size_t maxDigits) {
    // Non-space characters are taken in order until `maxDigits` are kept, so a 17-digit classic
    // entry loses its last digit before the odd-length rule runs; other characters pass through to
    // normalizeHexChar later.
    std::string data;
    for (char c : typed) {
        if (c != ' ' && data.size() < maxDigits) {
            data += c;
        }
    }
    // Example: "123" keeps three digits and the '0' goes before the last one, giving "1203", the
    // bytes 12 03.
    if (data.size() % 2 == 1) {
        data.insert(data.size() - 1, 1, '0');
    }
    return data;
}

std::size_t maxDataDigits(int frameFormatIndex) {
    // Two hex digits a byte: 64 bytes for FD, 8 for a classic frame.
    return isFdFormat(frameFormatIndex) ? 128 : 16;
}

}  // namespace

std::optional<FdPadding> fdPadding(int frameFormatIndex, const std::string& data) {
    if (!isFdFormat(frameFormatIndex)) {
        return std::nullopt;
    }
    // Always the FD limit here, since the format was checked as FD just above; the byte count
    // matches what parseFrameEntry keeps as typedLen.
    const auto typed = static_cast<std::uint8_t>(dataDigits(data, 128).size() / 2);
    const std::uint8_t sent = trace::fdLengthOfDlc(trace::dlcOfLength(typed));
    // A payload already at an FD length, such as 8 or 12 bytes, needs no note.
    if (sent == typed) {
        return std::nullopt;
    }
    return FdPadding{typed, sent};
}

std::string fdPaddingNote(int frameFormatIndex, const std::string& data) {
    const std::optional<FdPadding> padding = fdPadding(frameFormatIndex, data);
    if (!padding) {
        return {};
    }
    const auto [typed, sent] = *padding;
    // Two hex digits and the terminator.
    char padByte[3];
    std::snprintf(padByte, sizeof padByte, "%02X", static_cast<unsigned>(kFdPadding));
    return CoreText::tr("%1字节：按%2字节发送，补%3",
                        {std::to_string(typed), std::to_string(sent), padByte});
}

int formatOfMessageRow(bool fdMessage, std::uint32_t length, int rowFormatIndex) {
    // A classic message of 8 bytes or fewer goes as a plain data frame (index 0), whatever the row
    // had.
    if (!fdMessage && length <= 8) {
        return 0;
    }
    // A row already at index 2 or 3 keeps its choice; a data or remote row becomes FD with BRS.
    return isFdFormat(rowFormatIndex) ? rowFormatIndex : kFormatFdBrs;
}

std::variant<FrameEntry, std::string> parseFrameEntry(const FrameEntryTexts& t) {
    FrameEntry e;
    e.count = parseDecimal(t.count);
    e.periodMs = static_cast<std::uint32_t>(parseDecimal(t.period));
    // No selection counts as the second item: extended, remote.
    e.extended = t.frameTypeIndex != 0;
    e.fd = isFdFormat(t.frameFormatIndex);
    e.brs = t.frameFormatIndex == kFormatFdBrs;
    // Index 1, and also -1 (no selection), makes a remote frame; 0, 2 and 3 do not.
    e.remote = t.frameFormatIndex != 0 && !e.fd;

    if (t.id.size() != 8) {
        return std::string(CoreText::tr("ID位数必须为8位"));
    }
    if (t.id.find(' ') != std::string::npos) {
        return std::string(CoreText::tr("ID中存在空格"));
    }
    std::string id = t.id;
    std::transform(id.begin(), id.end(), id.begin(), normalizeHexChar);
    // The four hex pairs are shifted in big-endian, so "00000123" gives 0x00000123.
    for (int i = 0; i < 8; i += 2) {
        e.id = (e.id << 8) | HexPairToByte(id[i], id[i + 1]);
    }
    // The range is checked only after the whole ID is read, so a high ID is rejected by its value,
    // not by its digit count.
    if (e.extended && e.id > 0x1FFFFFFFu) {
        return std::string(CoreText::tr("扩展帧ID不能大于0x1fffffff"));
    }
    if (!e.extended && e.id > 0x7FFu) {
        return std::string(CoreText::tr("标准帧ID不能大于0x07ff"));
    }

    std::string data = dataDigits(t.data, maxDataDigits(t.frameFormatIndex));
    std::transform(data.begin(), data.end(), data.begin(), normalizeHexChar);
    // After the odd-length rule the digit count is even, and it is at most 128 for FD or 16
    // otherwise, so e.data never gets more than 64 bytes.
    e.typedLen = static_cast<std::uint8_t>(data.size() / 2);
    for (std::size_t i = 0; i < e.typedLen; ++i) {
        e.data[i] = HexPairToByte(data[2 * i], data[2 * i + 1]);
    }
    // A classic frame sends exactly what was typed; an FD frame rounds up, for example 10 typed
    // bytes give dataLen 12.
    e.dataLen = e.fd ? trace::fdLengthOfDlc(trace::dlcOfLength(e.typedLen)) : e.typedLen;
    // Fills only the rounded-up gap; for a classic frame the range is empty.
    std::fill(e.data + e.typedLen, e.data + e.dataLen, kFdPadding);
    return e;
}

CanFrame applyFrameEntry(const FrameEntry& e, CanFrame frame) {
    frame.id = e.id;
    // The time fields are cleared so that a reused frame carries no old timestamp.
    frame.timeNs = 0;
    frame.deviceTicks = 0;
    frame.flags = static_cast<std::uint8_t>((e.remote ? trace::kRemote : 0) |
                                            (e.extended ? trace::kExtended : 0) |
                                            (e.fd ? trace::kFd : 0) | (e.brs ? trace::kBrs : 0));
    frame.length = e.dataLen;
    // A classic frame's DLC is its byte count (0-8); an FD frame's DLC is coded from its length.
    frame.dlc = e.fd ? trace::dlcOfLength(e.dataLen) : e.dataLen;
    std::copy_n(e.data, e.dataLen, frame.data.begin());
    if (e.fd) {
        // An FD frame's bytes past its length are not left from an earlier frame.
        std::fill(frame.data.begin() + e.dataLen, frame.data.end(), 0);
    }
    return frame;
}

bool SendFromPanel(int channel, const FrameEntryTexts& texts, MessageSink& messages) {
    const auto parsed = parseFrameEntry(texts);
    // A parse message ends here, before the channel check and before the slot is read.
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        messages.show(*message);
        return false;
    }
    const FrameEntry& e = std::get<FrameEntry>(parsed);
    // The channel's FD state is read atomically; 0 stops an FD frame with the message below.
    if (e.fd && g_channelFd[channel].load() == 0) {
        // The user sees channels numbered from 1, so channel 0 is CAN1.
        messages.show(CoreText::tr("CAN%1不是CAN FD通道：在“打开设备”中为它选择CAN FD",
                                   {std::to_string(channel + 1)}));
        return false;
    }
    TransmitJobSlot& slot = g_transmitJob[channel];
    // Frame, period and count go in as one: the worker never sends a mixture.
    slot.arm(TransmitJob{applyFrameEntry(e, slot.snapshot().frame), e.periodMs, e.count});
    return true;
}

void StopTransmit(int channel) {
    g_transmitJob[channel].stop();
}

}  // namespace tarvelo
