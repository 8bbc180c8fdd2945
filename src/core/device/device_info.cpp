/*
 * Reads the adapter's board information, power-on counter and relay register through the CAN
 * backend, and formats them as texts for the device-information and relay dialogs. While the board
 * information is read, the worker's polling is paused by a scoped guard. The guard swaps each
 * channel's started flag to 0 and stores the saved values back when it goes out of scope. The
 * relay state is mirrored in g_relayMode: opening the dialog reads the register into it, and the
 * toggle flips the mirror and writes it back.
 */
#include "core/device/device_info.h"
#include "core/text/core_text.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/bus/shared_state.h"

namespace tarvelo {

namespace {

std::uint8_t readRegister(std::uint8_t deviceType, std::int32_t deviceIndex, std::uint8_t reg) {
    // A read that does not answer leaves the register number in the buffer.
    std::uint8_t buffer = reg;
    // Always channel 0. The backend's answer is ignored, so the returned byte is whatever the
    // buffer holds afterwards.
    canBackend().readRegister({deviceType, static_cast<std::uint32_t>(deviceIndex)}, 0, buffer);
    return buffer;
}

// Puts both started flags back however the command ends.
class PollingPause {
  public:
    PollingPause() {
        for (int c = 0; c < kChannelCount; ++c) {
            // exchange saves and clears in one step, so no value stored between a separate read
            // and clear can be lost.
            m_saved[c] = g_channelStarted[c].exchange(0);
        }
    }
    ~PollingPause() {
        for (int c = 0; c < kChannelCount; ++c) {
            g_channelStarted[c].store(m_saved[c]);
        }
    }
    PollingPause(const PollingPause&) = delete;
    PollingPause& operator=(const PollingPause&) = delete;

  private:
    std::array<std::int32_t, kChannelCount> m_saved{};
};

}  // namespace

std::string versionText(std::uint16_t version) {
    char hex[8];
    // Lower-case hex without leading zeros. A 16-bit value needs at most four digits plus the NUL,
    // which the buffer holds.
    std::snprintf(hex, sizeof hex, "%x", version);
    std::string text = "V";
    text += hex[0];
    text += '.';
    // Up to two digits after the point, stopping early at the string's end. Example: 0x0100 gives
    // "100", so "V1.00".
    for (int i = 1; i < 3 && hex[i] != '\0'; ++i) {
        text += hex[i];
    }
    return text;
}

std::string boardText(const char* field, std::size_t size) {
    // strnlen stops at `size`, so a field that fills its array with no NUL is read up to its end
    // and no further.
    return std::string(field, strnlen(field, size));
}

bool requireOpenDevice(std::int32_t deviceOpen, MessageSink& messages) {
    if (deviceOpen == 0) {
        messages.show(CoreText::tr("请先打开设备！"));
        return false;
    }
    return true;
}

void showDeviceInfo(std::int32_t deviceOpen, std::uint8_t deviceType, std::int32_t deviceIndex,
                    MessageSink& messages,
                    const std::function<void(const DeviceInfoTexts&)>& showDialog) {
    if (!requireOpenDevice(deviceOpen, messages)) {
        return;
    }
    // Held until the function returns, so the flags come back on the failure return as well.
    PollingPause pause;
    // One full receive wait of the worker, as the command has always allowed.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    BoardInfo info{};
    if (!canBackend().readBoardInfo({deviceType, static_cast<std::uint32_t>(deviceIndex)}, info)) {
        messages.show(CoreText::tr("读取设备信息失败，请重试！"));
        return;
    }
    std::uint32_t count = 0;
    // Four single-byte registers from kRegisterPowerOnCount0 upward, least significant first. For
    // example, bytes 0x10, 0x27, 0, 0 give 0x2710 = 10000.
    for (int b = 0; b < 4; ++b) {
        count |= std::uint32_t{readRegister(deviceType, deviceIndex,
                                            static_cast<std::uint8_t>(kRegisterPowerOnCount0 + b))}
                 << (8 * b);
    }
    DeviceInfoTexts texts;
    texts.hwType = boardText(info.hwType, sizeof info.hwType);
    texts.hwVersion = versionText(info.hwVersion);
    texts.fwVersion = versionText(info.fwVersion);
    texts.serialNumber = boardText(info.serialNumber, sizeof info.serialNumber);
    // The cast to signed makes a count with its top bit set print as a negative number.
    texts.powerOnCount = std::to_string(static_cast<std::int32_t>(count));
    showDialog(texts);
}

const char* relayDialogOpened(std::uint8_t deviceType, std::int32_t deviceIndex) {
    std::uint8_t buffer = kRegisterRelayMode;  // register 0, so an unanswered read reads 0
    canBackend().readRegister({deviceType, static_cast<std::uint32_t>(deviceIndex)}, 0, buffer);
    g_relayMode.store(buffer);
    // A nonzero register means the relay is on, so the button offers to turn it off.
    return CoreText::tr(buffer != 0 ? kRelayOffCaption : kRelayOnCaption);
}

const char* relayToggle(std::uint8_t deviceType, std::int32_t deviceIndex) {
    // The new state comes from the mirror, not from a fresh read. A failed write still leaves the
    // mirror and the caption flipped.
    const bool on = g_relayMode.load() == 0;
    g_relayMode.store(on ? 1 : 0);
    canBackend().writeRegister({deviceType, static_cast<std::uint32_t>(deviceIndex)}, 0,
                               kRegisterRelayMode, static_cast<std::uint8_t>(on ? 1 : 0));
    return CoreText::tr(on ? kRelayOffCaption : kRelayOnCaption);
}

}  // namespace tarvelo
