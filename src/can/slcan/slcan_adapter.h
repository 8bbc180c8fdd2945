// Serial adapters speaking SLCAN: one serial line per channel, CAN1 first. It speaks
// the native interface (classic frames only: SLCAN has no FD; times from the adapter's
// millisecond stamps where it sends them, else the moment a frame was read) and the
// VCI_* calls.
//
// Thread contract: each port has a mutex held by whoever talks to the line (a
// command from the user-interface thread waiting for its answer, or the worker's
// receive waiting for frames), so the byte stream is never split between two
// readers; frames that arrive while a command waits are kept for the next receive.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "can/backend_support.h"
#include "can/dual_backend.h"
#include "can/slcan/serial_line.h"
#include "can/slcan/slcan_codec.h"

namespace tarvelo {

class SlcanAdapter final : public DualBackend {
  public:
    using DualBackend::readBoardInfo;
    // Ports by path, each with its serial speed.
    SlcanAdapter(std::vector<std::string> ports, std::vector<std::uint32_t> baud);
    // Lines that are already open (the master side of a pseudo-terminal in tests);
    // the adapter closes them.
#ifndef _WIN32
    static std::shared_ptr<SlcanAdapter> fromOpenLines(std::vector<int> fds);
#endif
    ~SlcanAdapter() override;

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

    BackendCapabilities capabilities() const override;
    bool configure(DeviceId device, std::uint32_t channel, const ChannelConfig& config) override;
    std::size_t receive(DeviceId device, std::uint32_t channel, CanFrame* out, std::size_t capacity,
                        std::int32_t waitMs) override;
    std::size_t transmit(DeviceId device, std::uint32_t channel, const CanFrame* frames,
                         std::size_t count) override;

    std::uint64_t droppedFrames(std::uint32_t channel) const;
    // The backend's own queue overflowing, and each data overrun the adapter's status
    // flags reported (at least one frame each).
    std::uint64_t framesLost(std::uint32_t channel) const override {
        return droppedFrames(channel) + busHealth(channel).overruns;
    }
    // From the status flags ("F"): no bus-off or error counters in them; the state is
    // Unknown until the first answer.
    BusHealth busHealth(std::uint32_t channel) const override;

    // How long a command waits for its answer before taking silence for consent.
    static constexpr std::chrono::milliseconds kAnswerTimeout{100};
    // How often a running channel's status flags are asked for.
    static constexpr std::chrono::milliseconds kStatusInterval{250};
    // How long a frame line may wait for the line to take its first byte; past that
    // the frame is not sent.
    static constexpr std::chrono::milliseconds kLineStartWait{100};
    // How long a started frame line may take to finish before the port counts as lost.
    void setLineFinishBound(std::chrono::milliseconds bound) {
        m_lineFinishBound = bound;
    }
    static constexpr std::size_t kQueueCapacity = 100'000;

  private:
    struct Port;
    enum class Answer { Ok, Error, Silent };

    Port* port(std::uint32_t deviceIndex, std::uint32_t channel);
    Answer command(Port& p, const std::string& line);
    // Reads what the line has, waiting up to `wait` for the first bytes; keeps frames.
    void pump(Port& p, std::chrono::milliseconds wait, std::vector<SlcanEvent>& events);
    void keepFrame(Port& p, SlcanEvent& event);
    void takeStatus(Port& p, std::uint8_t flags);

    std::vector<std::unique_ptr<Port>> m_ports;
    std::mutex m_deviceMutex;  // guards m_open and the open time
    bool m_open = false;
    std::chrono::steady_clock::time_point m_openedAt{};
    std::int64_t m_openedAtWallNs = 0;  // the host's clock at open
    bool m_adoptedLines = false;
    std::chrono::milliseconds m_lineFinishBound{10'000};
    LocalRegisters m_registers;
    FailureReason m_failure;
};

}  // namespace tarvelo
