// Puts the state that the user-interface thread and the bus worker share back at
// rest between tests (and benchmark runs): no jobs, counters at 0, flags cleared.
#pragma once

#include "can/vci.h"
#include "core/bus/shared_state.h"
#include "core/bus/view_state.h"

namespace tarvelo::testing_support {

inline void resetSharedState(std::uint32_t deviceType = kDeviceTypeUsbCan2) {
    for (int c = 0; c < kChannelCount; ++c) {
        g_transmitJob[c].arm(TransmitJob{});
        g_framesReceived[c] = 0;
        g_framesSent[c] = 0;
        g_framesSendFailed[c] = 0;
        g_channelStarted[c] = 0;
        g_channelFd[c] = 0;
        g_prevFramesReceived[c] = 0;
        g_baudIndex[c] = 0;
    }
    g_logRowCount = 0;
    g_listedRowCount = 0;
    g_relayMode = 0;
    g_displayPaused = 0;
    g_soundOn = 0;
    g_deviceType = deviceType;
}

}  // namespace tarvelo::testing_support
