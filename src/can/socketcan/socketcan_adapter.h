// Linux SocketCAN: one raw CAN socket per channel, on interfaces the system has
// brought up with their bit rate (ip link set can0 up type can bitrate 500000; for
// CAN FD also dbitrate 2000000 fd on). A native backend: CAN FD frames on a channel set
// up for FD, the kernel's nanosecond receive stamps. It also answers the VCI_* calls
// with their records (classic frames only), for the tests of that path.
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
#include "can/can_backend.h"
#include "can/dual_backend.h"
#include "can/socketcan/socket_api.h"

namespace tarvelo {

// The SJA1000 single-filter acceptance as CAN_RAW_FILTER entries: one for standard
// frames (code bits 31..21, RTR bit 20), one for extended (bits 31..3, RTR bit 2);
// mask bit 1 = don't care. Code 0 with mask 0xFFFFFFFF is one entry passing all.
std::vector<can_filter> acceptanceFilters(std::uint32_t code, std::uint32_t mask);

// Conversions between the kernel's frame and ours.
can_frame toCanFrame(const CanFrameRecord& record);
CanFrameRecord fromCanFrame(const can_frame& frame);
// A native frame as the kernel's: a classic frame fills a can_frame (CAN_MTU bytes),
// an FD one a canfd_frame (CANFD_MTU); returns how many bytes to send.
std::size_t toKernelFrame(const CanFrame& frame, canfd_frame& out);
// The kernel's frame of `size` bytes (CAN_MTU or CANFD_MTU) as a native frame.
CanFrame fromKernelFrame(const canfd_frame& frame, std::size_t size);

class SocketCanAdapter final : public DualBackend {
  public:
    explicit SocketCanAdapter(std::vector<std::string> interfaces,
                              std::shared_ptr<SocketApi> api = std::make_shared<LinuxSocketApi>());
    ~SocketCanAdapter() override;
    using DualBackend::readBoardInfo;

    // The native interface (opening, registers, start and stop: DualBackend).
    BackendCapabilities capabilities() const override;
    bool deliversErrorFrames() const override { return true; }
    bool configure(DeviceId device, std::uint32_t channel, const ChannelConfig& config) override;
    std::size_t receive(DeviceId device, std::uint32_t channel, CanFrame* out, std::size_t capacity,
                        std::int32_t waitMs) override;
    std::size_t transmit(DeviceId device, std::uint32_t channel, const CanFrame* frames,
                         std::size_t count) override;

    // The VCI_* calls.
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
    std::uint32_t configureChannel(std::uint32_t deviceIndex, std::uint32_t index,
                                   const ChannelConfig& config);
    // Reads what the socket has (waiting up to `waitMs` for the first) and hands each
    // frame to take(i, frame), error frames too (kError) after they fed the health.
    // How many were taken.
    template <class Take>
    std::uint32_t receiveFrames(Channel& ch, std::size_t capacity, std::int32_t waitMs,
                                Take&& take);

    std::shared_ptr<SocketApi> m_api;
    std::vector<std::unique_ptr<Channel>> m_channels;
    std::mutex m_deviceMutex;
    bool m_open = false;
    std::int64_t m_openedAtNs = 0;  // wall clock, as the kernel stamps frames
    LocalRegisters m_registers;
    FailureReason m_failure;
};

}  // namespace tarvelo
