// The simulated adapter: one device at index 0 whatever the type code, with two
// channels for type 4 and one otherwise. The channels are wired to each other as on
// a test bench, and each started channel carries the traffic of a live bus.
//
// It is a native backend (frames with nanosecond times; CAN FD when its bus carries
// FD) and also answers the VCI_* calls with their records, for the tests of that path:
// there an FD frame has no record and is left out.
//
// Thread contract: every member below is guarded by m_mutex; a receive waits on the
// channel's condition variable with the lock released. All public functions may be
// called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "can/backend_support.h"
#include "can/can_backend.h"
#include "can/dual_backend.h"
#include "can/sim/frame_ring.h"
#include "can/sim/sim_traffic.h"

namespace tarvelo {

struct SimOptions {
    // Generated frames per second on each started channel: 0 switches the traffic
    // off, infinity fills the bus up to the limit of the channel's bit rate.
    double trafficRate = SimTraffic::naturalRate();
    // Frames each channel holds for the host before the oldest are dropped.
    std::size_t queueCapacity = 100'000;
    // The bit rate the bus really runs at, in bits per second. A channel set to
    // another rate receives no frames, only error frames, and its frames go
    // unacknowledged. 0: the bus runs at whatever rate each channel is set to.
    double busBitRate = 0;
    // Frames a channel holds for sending: each takes its time on the bus, and a send
    // that finds the queue full is refused, as a real adapter's transmit buffer does.
    std::size_t transmitCapacity = 256;
    // The bus carries CAN FD: a channel may be set up for FD (its data bit rate, 2 Mbit/s
    // unless given), and an FD channel sees the FD messages of the traffic.
    bool fd = false;
};

// The operations the test control surface can fail or record.
enum class SimCall {
    OpenDevice,
    CloseDevice,
    InitCan,
    ReadBoardInfo,
    ReadErrInfo,
    GetReference,
    SetReference,
    StartCan,
    ResetCan,
    Transmit,
    Receive,
};

const char* simCallName(SimCall call);

struct SimCallRecord {
    static constexpr std::uint32_t kNoChannel = std::numeric_limits<std::uint32_t>::max();
    SimCall call;
    std::uint32_t deviceType;
    std::uint32_t deviceIndex;
    std::uint32_t channel;  // kNoChannel for device-level calls
    bool operator==(const SimCallRecord&) const = default;
};

class SimAdapter final : public DualBackend {
  public:
    static constexpr std::uint32_t kDeviceIndex = 0;
    static constexpr std::uint32_t kAnyChannel = SimCallRecord::kNoChannel;
    static constexpr double kDefaultDataBitRate = 2'000'000;

    explicit SimAdapter(SimOptions options = {});
    ~SimAdapter() override;
    using DualBackend::readBoardInfo;
    using DualBackend::readRegister;

    // The native interface (opening, registers, start and stop: DualBackend); the calls
    // are recorded under the names of the VCI_* ones (open as OpenDevice, configure as
    // InitCan, stop as ResetCan, ...).
    BackendCapabilities capabilities() const override;
    bool configure(DeviceId device, std::uint32_t channel, const ChannelConfig& config) override;
    std::size_t receive(DeviceId device, std::uint32_t channel, CanFrame* out, std::size_t capacity,
                        std::int32_t waitMs) override;
    std::size_t transmit(DeviceId device, std::uint32_t channel, const CanFrame* frames,
                         std::size_t count) override;
    bool readErrors(DeviceId device, std::uint32_t channel) override;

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
    std::string lastError() const override { return m_failure.text(); }
    BusHealth busHealth(std::uint32_t channel) const override;

    // ---- Test control surface: never reached through the VCI_* calls. ----

    // Makes the next such call fail (result 0). For channel calls, `channel` picks
    // the channel, kAnyChannel any of them.
    void failNext(SimCall call, std::uint32_t channel = kAnyChannel);
    // Records every call but VCI_Receive (which the worker makes a hundred times a
    // second; see receiveCallCount()). Off by default, so a long run keeps no list.
    void setRecording(bool on);
    std::vector<SimCallRecord> calls() const;
    void clearCalls();
    std::uint64_t receiveCallCount() const;
    // Queues records for the host exactly as given (no filter, no timestamp), on a
    // started or stopped channel; the next receive on a started channel gets them.
    void inject(std::uint32_t channel, std::span<const CanFrameRecord> frames);
    // Queues native frames as given, their `timeNs` counted from the device's opening.
    void inject(std::uint32_t channel, std::span<const CanFrame> frames);
    // The next VCI_Receive on `channel` stores what it has as usual but returns
    // `result` (a count above the capacity, kVciError, ...).
    void setNextReceiveResult(std::uint32_t channel, std::uint32_t result);
    void setTrafficRate(double framesPerSecond);
    // The bus's own rate from now on (SimOptions::busBitRate); channels take it up
    // when next started.
    void setBusBitRate(double bitsPerSecond);
    // `count` error frames of `kind` on a started channel, moving its error counters
    // as a controller's move (a receive error +1, a transmit error +8; not in
    // listen-only mode) and its state with them.
    void injectBusErrors(std::uint32_t channel, BusErrorKind kind, std::uint32_t count = 1);
    // Puts the controller in `state` with counters to match (BusOff: it neither
    // receives nor sends; Active: a recovery, counters back to 0). VCI_ResetCAN and
    // VCI_InitCAN also recover a channel.
    void setControllerState(std::uint32_t channel, ControllerState state);
    void setRegister(std::uint8_t reg, std::uint8_t value);
    std::uint8_t readRegister(std::uint8_t reg) const;
    void setBoardInfo(const BoardInfo& info);
    std::uint64_t droppedFrames(std::uint32_t channel) const;
    std::uint64_t framesLost(std::uint32_t channel) const override {
        return droppedFrames(channel);
    }
    // Frames waiting for the host on `channel`.
    std::size_t pendingFrames(std::uint32_t channel) const;
    bool isOpen() const;
    // The configuration the channel was last initialised with.
    ChannelInitConfig channelConfig(std::uint32_t channel) const;
    // All of it, as the native interface gave it (CAN FD, data bit rate, sample points).
    ChannelConfig channelSetup(std::uint32_t channel) const;
    bool isStarted(std::uint32_t channel) const;

  private:
    using Clock = std::chrono::steady_clock;

    struct Channel {
        explicit Channel(std::size_t capacity) : queue(capacity) {}
        bool initialised = false;
        bool started = false;
        ChannelInitConfig config{};
        ChannelConfig setup{};
        bool fd = false;
        double dataBitRate = 0;
        FrameRing queue;
        SimTraffic traffic;
        std::condition_variable wake;
        bool hasReceiveOverride = false;
        std::uint32_t receiveOverride = 0;
        // The controller: its error counters, what happened since the last error
        // record (ErrorInfo flags) and the capture of its last bus error.
        BusHealthCounter health;
        int txErrors = 0;
        int rxErrors = 0;
        std::uint32_t pendingFlags = 0;
        std::uint8_t lastCapture = 0;
        bool mismatched = false;  // set to another rate than the bus runs at
        // When each frame waiting to be sent will have crossed the bus, oldest first.
        std::deque<std::int64_t> sending;
    };

    std::int64_t nowNs() const;
    static std::uint32_t timestampOf(std::int64_t ns);
    bool deviceMatches(std::uint32_t deviceIndex) const;
    Channel* channelFor(std::uint32_t deviceIndex, std::uint32_t channel);
    bool takeFailure(SimCall call, std::uint32_t channel);
    void record(SimCall call, std::uint32_t type, std::uint32_t index, std::uint32_t channel);
    void catchUp(Channel& ch, std::int64_t now);
    std::uint32_t initCanLocked(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                std::uint32_t channel, const ChannelConfig& config);
    // Waits for frames as a receive does and hands each to `take(i, frame)`; how many,
    // or kVciError for a channel that cannot be read.
    template <class Take>
    std::uint32_t receiveFrames(std::uint32_t deviceIndex, std::uint32_t channel,
                                std::size_t capacity, std::int32_t waitMs, Take&& take);
    // Offers `count` frames for sending, frameAt(i) the i-th as a native frame (asked
    // for only when there is room for it); how many the channel took.
    template <class FrameAt>
    std::uint32_t transmitFrames(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                 std::uint32_t channel, std::uint32_t count, FrameAt&& frameAt);
    // The record of a queued frame (false for an FD frame, which has none), and the
    // queued frame of a record, kept exactly as given.
    static bool recordOf(const SimFrame& queued, CanFrameRecord& out);
    static SimFrame queuedOf(const CanFrameRecord& record);
    void stopChannel(Channel& ch);
    // Error-active again with both counters at 0.
    void recover(Channel& ch);
    void busError(Channel& ch, BusErrorKind kind, bool transmitting);
    bool busOff(const Channel& ch) const { return ch.txErrors > 255; }

    mutable std::mutex m_mutex;
    SimOptions m_options;
    bool m_open = false;
    std::uint32_t m_channelCount = 0;
    Clock::time_point m_openedAt{};
    std::int64_t m_openedAtWallNs = 0;  // the host's clock at m_openedAt
    std::array<Channel, 2> m_channels;
    std::array<std::uint8_t, 256> m_registers{};
    BoardInfo m_boardInfo{};
    bool m_boardInfoSet = false;
    std::vector<std::pair<SimCall, std::uint32_t>> m_failures;
    bool m_recording = false;
    std::vector<SimCallRecord> m_calls;
    std::uint64_t m_receiveCalls = 0;
    FailureReason m_failure;
};

}  // namespace tarvelo
