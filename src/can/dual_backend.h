// A backend that speaks both the native interface and the VCI_* calls (the simulated
// adapter, SocketCAN): the native device, register, start and stop calls are its
// VCI_* ones, so that each backend writes them once. Frames, set-up and capabilities
// are each backend's own.
#pragma once

#include "can/can_backend.h"
#include "can/can_driver.h"

namespace tarvelo {

class DualBackend : public CanDriver, public CanBackend {
  public:
    using CanBackend::readBoardInfo;
    using CanBackend::receive;
    using CanBackend::transmit;
    using CanDriver::readBoardInfo;
    using CanDriver::receive;
    using CanDriver::transmit;

    bool open(DeviceId d) final { return openDevice(d.type, d.index, 0) == 1; }
    bool close(DeviceId d) final { return closeDevice(d.type, d.index) == 1; }
    bool readBoardInfo(DeviceId d, BoardInfo& info) final {
        return readBoardInfo(d.type, d.index, info) == 1;
    }
    bool readRegister(DeviceId d, std::uint32_t channel, std::uint8_t& value) final {
        return getReference(d.type, d.index, channel, kReferenceRegister, &value) == 1;
    }
    bool writeRegister(DeviceId d, std::uint32_t channel, std::uint8_t reg,
                       std::uint8_t value) final {
        std::uint8_t bytes[2] = {reg, value};
        return setReference(d.type, d.index, channel, kReferenceRegister, bytes) == 1;
    }
    bool start(DeviceId d, std::uint32_t channel) final {
        return startCan(d.type, d.index, channel) == 1;
    }
    bool stop(DeviceId d, std::uint32_t channel) final {
        return resetCan(d.type, d.index, channel) == 1;
    }
};

}  // namespace tarvelo
