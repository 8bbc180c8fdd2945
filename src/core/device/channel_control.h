// Starting and resetting the channels, and closing the device by command or with the
// main window.
#pragma once

#include <cstdint>

#include "core/settings/settings_file.h"
#include "core/text/message_sink.h"

namespace tarvelo {

// Start channel c: refreshes both bit-rate indexes from the settings, marks the
// channel started, hands the adapter type to the worker, then starts it in the
// driver (whose answer is not tested).
void startChannel(int channel, SettingsFile& settings, std::uint8_t deviceType,
                  std::int32_t deviceIndex);

// Reset channel c: the worker stops polling it first, then the driver resets it.
void resetChannel(int channel, std::uint8_t deviceType, std::int32_t deviceIndex);

// The close-device command: resets CAN1, and CAN2 unless "CANCHL" "CAN1" is 0, closes
// the device ("关闭设备失败！" when the driver says no) and leaves it closed either way.
void closeDevice(SettingsFile& settings, std::uint8_t deviceType, std::int32_t deviceIndex,
                 std::int32_t& deviceOpen, MessageSink& messages);

// The main window closing: an open device is closed, without resets or messages.
void closeDeviceOnExit(std::uint8_t deviceType, std::int32_t deviceIndex, std::int32_t& deviceOpen);

}  // namespace tarvelo
