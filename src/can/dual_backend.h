// A backend that speaks both the native interface and the VCI_* calls (the simulated
// adapter, SocketCAN, SLCAN, socketcand, Qt Serial Bus): the native device, register,
// start and stop calls are its VCI_* ones, so that each backend writes them once.
// Frames, set-up and capabilities are each backend's own; a backend whose frames are
// native can serve the record calls from them with the helpers below.
#pragma once

#include <cstdint>
#include <vector>

#include "can/can_backend.h"
#include "can/can_driver.h"
#include "can/vci_backend.h"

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

  protected:
    // VCI_Transmit through the native transmit.
    std::uint32_t transmitRecords(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                  std::uint32_t channel, const CanFrameRecord* frames,
                                  std::uint32_t count) {
        std::vector<CanFrame> native(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            native[i] = frameOfRecord(frames[i], channel);
        }
        return static_cast<std::uint32_t>(
            transmit(DeviceId{deviceType, deviceIndex}, channel, native.data(), count));
    }
    // VCI_Receive through the native receive: the record carries classic data frames,
    // stamped in 0.1 ms since the device opened. Error frames reach this caller through
    // the channel's health; FD frames are left out, never cut to 8 bytes, and counted
    // in `fdLeftOut` where it is given.
    std::uint32_t receiveRecords(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                 std::uint32_t channel, CanFrameRecord* buffer,
                                 std::uint32_t capacity, std::int32_t waitMs,
                                 std::uint64_t* fdLeftOut = nullptr) {
        std::vector<CanFrame> native(capacity);
        const std::size_t n =
            receive(DeviceId{deviceType, deviceIndex}, channel, native.data(), capacity, waitMs);
        std::uint32_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (native[i].has(trace::kError)) {
                continue;
            }
            if (native[i].has(trace::kFd)) {
                if (fdLeftOut) {
                    ++*fdLeftOut;
                }
                continue;
            }
            CanFrameRecord r = recordOfFrame(native[i]);
            r.timestamp = native[i].deviceTicks;
            r.timeFlag = 1;
            buffer[kept++] = r;
        }
        return kept;
    }
};

}  // namespace tarvelo
