// The simulated adapter as a quiet two-channel bench: installed as the driver, opened
// as a USBCAN2 with both channels at 1 Mbit/s, accepting everything, started, and
// marked started for the bus worker. It makes no traffic of its own.
#pragma once

#include <memory>

#include "can/sim/sim_adapter.h"
#include "core/bus/shared_state.h"

namespace tarvelo::testing_support {

// Null when the adapter refused a step.
inline std::shared_ptr<SimAdapter> startQuietSimBench() {
    auto sim = std::make_shared<SimAdapter>(SimOptions{0, 100'000});
    installCanDriver(sim);
    ChannelInitConfig config{};
    config.accMask = 0xFFFFFFFF;
    config.timing1 = 0x14;  // 1 Mbit/s
    if (sim->openDevice(kDeviceTypeUsbCan2, 0, 0) != 1) {
        return nullptr;
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (sim->initCan(kDeviceTypeUsbCan2, 0, c, config) != 1 ||
            sim->startCan(kDeviceTypeUsbCan2, 0, c) != 1) {
            return nullptr;
        }
        g_channelStarted[c] = 1;
    }
    return sim;
}

}  // namespace tarvelo::testing_support
