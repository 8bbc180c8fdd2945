// A remote bench through socketcand: each channel is a TCP connection to the daemon
// with one of its buses opened in raw mode (socketcand:HOST[:PORT]:BUS[,BUS]). It speaks
// the native interface (frames at the daemon's microseconds; the protocol carries
// classic frames only) and the VCI_* calls.
//
// Nothing the daemon does can hang the program: connecting, the greeting and every
// answer have bounded waits; a message longer than the protocol needs is dropped and
// counted with the channel's lost frames; a daemon that goes away leaves the channel
// silent with its reason in lastError(), and starting the channel again reconnects.
//
// A daemon that writes faster than we decode cannot hold a receive: each call reads at
// most kReadBudget bytes and stops at its wait's end (or after kMinReadTime when it
// waits less), and frames beyond the queue's capacity are dropped as they are decoded
// and counted with the lost frames.
//
// Thread contract: each channel has three locks, always taken in this order. The read
// turn (a lock a receive waits for no longer than its wait) is held by whoever reads the connection
// (a receive, or the user-interface thread's open and start while they connect); the send lock by
// whoever writes to it (a transmit, an echo's answer); both are needed to open or close the handle.
// The state lock guards the queue, the counters and the channel's flags and is never held across a
// socket call, so a waiting receive holds up neither a transmit nor the counters.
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
#include "can/socketcand/socketcand_codec.h"

namespace tarvelo {

class SocketcandAdapter final : public DualBackend {
  public:
    using DualBackend::readBoardInfo;
    static constexpr std::uint16_t kDefaultPort = 29536;
    // How long connecting, the greeting and each answer may take.
    static constexpr std::chrono::milliseconds kAnswerTimeout{2000};
    // How long a frame may wait for the connection to take it.
    static constexpr std::chrono::milliseconds kSendTimeout{200};
    static constexpr std::size_t kQueueCapacity = 100'000;
    // What one receive reads from the connection at most, and how long it may read when
    // its wait is shorter.
    static constexpr std::size_t kReadBudget = 256 * 1024;
    static constexpr std::chrono::milliseconds kMinReadTime{5};

    SocketcandAdapter(std::string host, std::uint16_t port, std::vector<std::string> buses);
    ~SocketcandAdapter() override;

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
    // Frames the queue had no room for, and messages dropped as too long or malformed.
    std::uint64_t framesLost(std::uint32_t channel) const override;

    BackendCapabilities capabilities() const override;
    bool configure(DeviceId device, std::uint32_t channel, const ChannelConfig& config) override;
    std::size_t receive(DeviceId device, std::uint32_t channel, CanFrame* out, std::size_t capacity,
                        std::int32_t waitMs) override;
    std::size_t transmit(DeviceId device, std::uint32_t channel, const CanFrame* frames,
                         std::size_t count) override;

  private:
    struct Port;
    class ReadTurn;

    Port* port(std::uint32_t deviceIndex, std::uint32_t channel);
    bool connect(Port& p, std::string& why);
    // Closes the connection; the caller holds the read turn.
    void disconnect(Port& p);
    // Writes `text` under the send lock; false when it could not.
    bool say(Port& p, const std::string& text);
    // Waits up to `wait` for `kind` (frames meanwhile are kept); the daemon's error
    // text, or why nothing came, in `why`.
    bool expect(Port& p, socketcand::Message::Kind kind, std::string& why);
    // Reads what the connection has, waiting up to `wait` for the first bytes, within
    // the read budget; frames go to the queue, the other messages to `out`. The caller
    // holds the read turn.
    void pump(Port& p, std::chrono::milliseconds wait, std::vector<socketcand::Message>& out);
    // Queues the frames among `got` (the state lock is taken here).
    void keep(Port& p, const std::vector<socketcand::Message>& got);

    std::string m_host;
    std::uint16_t m_port;
    std::vector<std::unique_ptr<Port>> m_ports;
    std::mutex m_deviceMutex;
    bool m_open = false;
    LocalRegisters m_registers;
    FailureReason m_failure;
};

}  // namespace tarvelo
