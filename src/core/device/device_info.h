// Reading the adapter's identity, and switching its relay mode.
#pragma once

#include "core/text/core_text.h"

#include <cstdint>
#include <functional>
#include <string>

#include "can/can_backend.h"
#include "core/text/message_sink.h"

namespace tarvelo {

// "V", the first hex digit, ".", then the second and third where the value has
// them (lower case, no leading zeros; a fourth digit is dropped): 0x0100 "V1.00",
// 0x21 "V2.1", 0x5 "V5.", 0 "V0.", 0x1234 "V1.23".
std::string versionText(std::uint16_t version);

// A text field of the board information: up to its first NUL or its end.
std::string boardText(const char* field, std::size_t size);

struct DeviceInfoTexts {
    std::string hwType;
    std::string hwVersion;
    std::string fwVersion;
    std::string serialNumber;
    std::string powerOnCount;  // registers 0x40..0x43, LSB first, as a signed number
};

// Refuses with "请先打开设备！" while no device is open; returns whether it went on.
bool requireOpenDevice(std::int32_t deviceOpen, MessageSink& messages);

// The device-information command: with the device open, stops the worker's polling
// (both started flags saved and cleared), reads the board information and the
// power-on count, shows them through `showDialog`, and puts the flags back on every
// path. A failed read shows "读取设备信息失败，请重试！".
void showDeviceInfo(std::int32_t deviceOpen, std::uint8_t deviceType, std::int32_t deviceIndex,
                    MessageSink& messages,
                    const std::function<void(const DeviceInfoTexts&)>& showDialog);

// The relay dialog's toggle captions.
inline constexpr const char* kRelayOnCaption = CORE_TEXT_NOOP("CoreText", "启动CAN中继功能");
inline constexpr const char* kRelayOffCaption = CORE_TEXT_NOOP("CoreText", "关闭CAN中继功能");
inline constexpr const char* kRelayUnplugMessage =
    CORE_TEXT_NOOP("CoreText", "请拔掉USB线，再插上！开启CAN中继功能后，上位机将无法监视到数据");

// The relay dialog opening: reads register 0x00 into g_relayMode; returns the caption.
const char* relayDialogOpened(std::uint8_t deviceType, std::int32_t deviceIndex);
// The toggle button: flips g_relayMode, writes it to register 0x00 (whatever the
// driver answers); returns the new caption.
const char* relayToggle(std::uint8_t deviceType, std::int32_t deviceIndex);

}  // namespace tarvelo
