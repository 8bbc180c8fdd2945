// A backend that accepts every call and has no frames: the base of the tests' and
// benchmarks' special drivers, which override what they are about.
#pragma once

#include "can/can_driver.h"

namespace tarvelo::testing_support {

// A driver on which every control call returns 1, transmit reports all frames sent and receive
// reports none. Test drivers derive from it and override only the calls they are about.
class NullDriver : public CanDriver {
  public:
    std::uint32_t openDevice(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t closeDevice(std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t initCan(std::uint32_t, std::uint32_t, std::uint32_t,
                          const ChannelInitConfig&) override {
        return 1;
    }
    std::uint32_t readBoardInfo(std::uint32_t, std::uint32_t, BoardInfo&) override { return 1; }
    std::uint32_t readErrInfo(std::uint32_t, std::uint32_t, std::uint32_t, ErrorInfo&) override {
        return 1;
    }
    std::uint32_t getReference(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                               void*) override {
        return 1;
    }
    std::uint32_t setReference(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                               void*) override {
        return 1;
    }
    std::uint32_t startCan(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t resetCan(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t transmit(std::uint32_t, std::uint32_t, std::uint32_t, const CanFrameRecord*,
                           std::uint32_t count) override {
        // Reports all count frames as sent without keeping any of them.
        return count;
    }
    std::uint32_t receive(std::uint32_t, std::uint32_t, std::uint32_t, CanFrameRecord*,
                          std::uint32_t, std::int32_t) override {
        // Returns at once with no frames, whatever buffer, size or last argument it is given.
        return 0;
    }
};

}  // namespace tarvelo::testing_support
