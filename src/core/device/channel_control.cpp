/*
 * Starts and stops single channels and closes the adapter, keeping the shared started and FD flags
 * in step with the backend. Starting rereads both saved bit-rate indexes into g_baudIndex and sets
 * the channel's started flag before the backend start. Resetting clears the flag before the
 * backend stop. Both close paths clear every channel's started and FD flags afterwards.
 */
#include "core/device/channel_control.h"
#include "core/device/device_settings.h"
#include "core/text/core_text.h"

#include "can/can_backend.h"
#include "core/bus/shared_state.h"
#include "core/bus/view_state.h"
#include "core/settings/settings_location.h"

namespace tarvelo {

void startChannel(int channel, SettingsFile& settings, std::uint8_t deviceType,
                  std::int32_t deviceIndex) {
    settings.SetFileName(settingsFileName());
    // Both indexes are refreshed whichever channel starts. A missing entry gives
    // kFirstStartBitRateIndex.
    g_baudIndex[0] = settings.ReadInt("BAUDRATE", "DEFAULT", kFirstStartBitRateIndex);
    g_baudIndex[1] = settings.ReadInt("BAUDRATE", "DEFAULT2", kFirstStartBitRateIndex);
    g_channelStarted[channel].store(1);
    // The adapter type is stored before the backend start is called.
    g_deviceType.store(deviceType);
    canBackend().start({deviceType, static_cast<std::uint32_t>(deviceIndex)},
                       static_cast<std::uint32_t>(channel));
}

void resetChannel(int channel, std::uint8_t deviceType, std::int32_t deviceIndex) {
    g_channelStarted[channel].store(0);
    canBackend().stop({deviceType, static_cast<std::uint32_t>(deviceIndex)},
                      static_cast<std::uint32_t>(channel));
}

void closeDevice(SettingsFile& settings, std::uint8_t deviceType, std::int32_t deviceIndex,
                 std::int32_t& deviceOpen, MessageSink& messages) {
    const DeviceId device{deviceType, static_cast<std::uint32_t>(deviceIndex)};
    // The default is 1, so CAN2 is stopped unless the setting is exactly 0.
    const std::int32_t resetCan2 = settings.ReadInt("CANCHL", "CAN1", 1);
    canBackend().stop(device, 0);
    if (resetCan2 != 0) {
        canBackend().stop(device, 1);
    }
    // The flags below are cleared whether or not close succeeds.
    if (!canBackend().close(device)) {
        messages.show(CoreText::tr("关闭设备失败！"));
    }
    deviceOpen = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        g_channelStarted[c].store(0);
        g_channelFd[c].store(0);
    }
}

void closeDeviceOnExit(std::uint8_t deviceType, std::int32_t deviceIndex,
                       std::int32_t& deviceOpen) {
    // Only the value 1 counts as open. Any other value leaves the device and every flag untouched.
    if (deviceOpen == 1) {
        canBackend().close({deviceType, static_cast<std::uint32_t>(deviceIndex)});
        deviceOpen = 0;
        for (int c = 0; c < kChannelCount; ++c) {
            g_channelStarted[c].store(0);
            g_channelFd[c].store(0);
        }
    }
}

}  // namespace tarvelo
