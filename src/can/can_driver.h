// A backend behind the VCI_* calls: the simulated adapter, or a real one.
#pragma once

#include <cstdint>
#include <string>

#include "can/vci.h"

namespace tarvelo {

// Each operation has the arguments and result of the VCI_* call of the same name.
// Implementations accept calls from the user-interface thread and the bus worker at
// the same time. Pointers are never null: the VCI_* layer refuses null before
// forwarding.
class CanDriver {
  public:
    virtual ~CanDriver() = default;

    virtual std::uint32_t openDevice(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                     std::uint32_t reserved) = 0;
    virtual std::uint32_t closeDevice(std::uint32_t deviceType, std::uint32_t deviceIndex) = 0;
    virtual std::uint32_t initCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                  std::uint32_t channel, const ChannelInitConfig& config) = 0;
    virtual std::uint32_t readBoardInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                        BoardInfo& info) = 0;
    virtual std::uint32_t readErrInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                      std::uint32_t channel, ErrorInfo& error) = 0;
    virtual std::uint32_t getReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                       std::uint32_t channel, std::uint32_t refType,
                                       void* data) = 0;
    virtual std::uint32_t setReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                       std::uint32_t channel, std::uint32_t refType,
                                       void* data) = 0;
    virtual std::uint32_t startCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                   std::uint32_t channel) = 0;
    virtual std::uint32_t resetCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                   std::uint32_t channel) = 0;
    virtual std::uint32_t transmit(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                   std::uint32_t channel, const CanFrameRecord* frames,
                                   std::uint32_t count) = 0;
    virtual std::uint32_t receive(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                  std::uint32_t channel, CanFrameRecord* buffer,
                                  std::uint32_t capacity, std::int32_t waitMs) = 0;

    // Why the most recent failed open or channel initialisation failed, in one line
    // for the user (the system's error text, the missing interface, ...); empty when
    // the backend cannot tell.
    virtual std::string lastError() const { return {}; }

    // Frames of `channel` the backend lost before the program read them (its own queue
    // overflowing, or the adapter's or the kernel's where they report it), since the
    // device opened; 0 when the backend cannot tell.
    virtual std::uint64_t framesLost(std::uint32_t channel) const {
        (void)channel;
        return 0;
    }

    // `channel`'s controller state, error counters and error frames by class since
    // the device opened, as far as the backend learns them; a default BusHealth
    // (state Unknown) when it cannot tell.
    virtual BusHealth busHealth(std::uint32_t channel) const {
        (void)channel;
        return {};
    }
};

}  // namespace tarvelo
