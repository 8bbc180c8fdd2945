// Linux SocketCAN: one raw CAN socket per channel, on interfaces the system has
// brought up with their bit rate (ip link set can0 up type can bitrate 500000).
//
// Thread contract: each channel's socket and queue state are guarded by its mutex;
// the receive path holds it while it polls (at most the worker's 10 ms wait).
#pragma once

#include <linux/can.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "can/backend_support.h"
#include "can/can_driver.h"
#include "can/socketcan/socket_api.h"

namespace tarvelo {

// The SJA1000 single-filter acceptance as CAN_RAW_FILTER entries: one for standard
// frames (code bits 31..21, RTR bit 20), one for extended (bits 31..3, RTR bit 2);
// mask bit 1 = don't care. Code 0 with mask 0xFFFFFFFF is one entry passing all.
std::vector<can_filter> acceptanceFilters(std::uint32_t code, std::uint32_t mask);

// Conversions between the kernel's frame and ours.
can_frame toCanFrame(const CanFrameRecord& record);
CanFrameRecord fromCanFrame(const can_frame& frame);

class SocketCanAdapter final : public CanDriver {
  public:
    explicit SocketCanAdapter(std::vector<std::string> interfaces,
                              std::shared_ptr<SocketApi> api = std::make_shared<LinuxSocketApi>());
    ~SocketCanAdapter() override;

    std::uint32_t openDevice(std::uint32_t deviceType, std::uint32_t deviceIndex,
                             std::uint32_t reserved) override;
    std::uint32_t closeDevice(std::uint32_t deviceType, std::uint32_t deviceIndex) override;
    std::uint32_t initCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                          std::uint32_t channel, const ChannelInitConfig& config) override;
    std::uint32_t readBoardInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                BoardInfo& info) override;
    std::uint32_t readErrInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                              std::uint32_t channel, ErrorInfo& error) override;
    std::uint32_t getReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::uint32_t refType, void* data) override;
    std::uint32_t setReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::uint32_t refType, void* data) override;
    std::uint32_t startCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel) override;
    std::uint32_t resetCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel) override;
    std::uint32_t transmit(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel, const CanFrameRecord* frames,
                           std::uint32_t count) override;
    std::uint32_t receive(std::uint32_t deviceType, std::uint32_t deviceIndex,
                          std::uint32_t channel, CanFrameRecord* buffer, std::uint32_t capacity,
                          std::int32_t waitMs) override;
    std::string lastError() const override;

    // Frames the kernel dropped for want of room in the socket's queue, and those the
    // controller reported lost in its own buffer.
    std::uint64_t droppedFrames(std::uint32_t channel) const;
    std::uint64_t framesLost(std::uint32_t channel) const override {
        return droppedFrames(channel);
    }
    // What the kernel's error frames said (the state stays Unknown until one comes).
    BusHealth busHealth(std::uint32_t channel) const override;

  private:
    struct Channel;
    Channel* channel(std::uint32_t deviceIndex, std::uint32_t index);
    void closeSocket(Channel& ch);

    std::shared_ptr<SocketApi> m_api;
    std::vector<std::unique_ptr<Channel>> m_channels;
    std::mutex m_deviceMutex;
    bool m_open = false;
    std::int64_t m_openedAtUs = 0;  // wall clock, as the kernel stamps frames
    LocalRegisters m_registers;
    FailureReason m_failure;
};

}  // namespace tarvelo
