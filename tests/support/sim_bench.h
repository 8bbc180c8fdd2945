// The simulated adapter as a quiet two-channel bench: installed as the program's
// backend, opened as a USBCAN2 with both channels at 1 Mbit/s (with `fd`, CAN FD with
// the data phase at 2 Mbit/s), accepting everything, started, and marked started for
// the bus worker. It makes no traffic of its own.
#pragma once

#include <memory>

#include "can/sim/sim_adapter.h"
#include "core/bus/shared_state.h"

namespace tarvelo::testing_support {

// Null when the adapter refused a step.
inline std::shared_ptr<SimAdapter> startQuietSimBench(bool fd = false) {
    SimOptions options{0, 100'000};
    options.fd = fd;
    auto sim = std::make_shared<SimAdapter>(options);
    installCanBackend(sim);
    ChannelConfig config;
    config.init.accMask = 0xFFFFFFFF;
    config.init.timing1 = 0x14;  // 1 Mbit/s
    config.fd = fd;
    config.dataBitRate = 2'000'000;
    const DeviceId device{kDeviceTypeUsbCan2, 0};
    if (!sim->open(device)) {
        return nullptr;
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (!sim->configure(device, c, config) || !sim->start(device, c)) {
            return nullptr;
        }
        g_channelStarted[c] = 1;
    }
    return sim;
}

}  // namespace tarvelo::testing_support
