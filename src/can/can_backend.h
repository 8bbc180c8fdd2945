// The native interface of the adapter backends: what every part of the program above
// can/ uses to reach the hardware. Its frame is the trace frame (identifier and
// format, remote, error frame with its class, CAN FD up to 64 bytes with BRS and ESI,
// the raw DLC, the time in nanoseconds), so that nothing the adapter gives is cut to
// the vendor library's record on the way.
//
// A device is named by its type code and index, as the device dialog picks it, and
// every call names the device it means; channel calls then name the channel (0 = CAN1).
// The interface fixes no number of channels: capabilities() says how many the backend
// has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "can/bus_health.h"
#include "can/vci.h"
#include "trace/trace_frame.h"

namespace tarvelo {

// A frame as a backend hands it over or takes it: the trace frame, with `timeNs` the
// time it crossed the bus (nanoseconds since 1970 on the host's clock, at the
// resolution the adapter gives; 0 for a frame to send), and the adapter's own time
// since the device opened in the 0.1 ms units the list shows.
struct CanFrame : trace::TraceFrame {
    std::uint32_t deviceTicks = 0;
};

struct DeviceId {
    std::uint32_t type = 0;
    std::uint32_t index = 0;
    bool operator==(const DeviceId&) const = default;
};

// How one channel is set up. `init` is what the device dialog fills for every
// adapter (acceptance code and mask, filter mode, the SJA1000 timing bytes of the
// nominal bit rate, listen-only); a backend that takes a bit rate rather than timing
// registers derives it from them unless `bitRate` says it.
struct ChannelConfig {
    ChannelInitConfig init{};
    std::uint32_t bitRate = 0;  // nominal bits per second; 0: from init's timing bytes
    bool fd = false;            // CAN FD (only where capabilities().fd)
    std::uint32_t dataBitRate = 0;
    // Sample points in tenths of a percent; 0 leaves them to the backend.
    std::uint16_t samplePoint = 0;
    std::uint16_t dataSamplePoint = 0;

    bool listenOnly() const { return init.mode == 1; }
};

// Where a backend's receive times come from.
enum class TimeSource : std::uint8_t {
    Adapter,  // the adapter's own clock, put on the host's
    Kernel,   // the operating system's stamp as the frame arrived
    Host,     // the program's clock when it read the frame
};

struct BackendCapabilities {
    std::uint32_t channels = 2;
    bool fd = false;
    // The nominal and data bit rates it takes; empty: any the timing bytes give
    // (nominal), any (data, where fd).
    std::vector<std::uint32_t> bitRates;
    std::vector<std::uint32_t> dataBitRates;
    bool samplePoints = false;     // takes ChannelConfig's sample points
    bool acceptanceFilter = true;  // applies init's code and mask itself
    TimeSource timeSource = TimeSource::Adapter;
    std::int64_t timeResolutionNs = 100'000;
};

// Implementations accept calls from the user-interface thread and the bus worker at
// the same time.
class CanBackend {
  public:
    virtual ~CanBackend() = default;

    virtual BackendCapabilities capabilities() const = 0;

    virtual bool open(DeviceId device) = 0;
    virtual bool close(DeviceId device) = 0;
    virtual bool readBoardInfo(DeviceId device, BoardInfo& info) = 0;
    // One-byte registers: `value` holds the register's number on entry and its content
    // after a read that answered (a read that does not answer leaves it as it was).
    virtual bool readRegister(DeviceId device, std::uint32_t channel, std::uint8_t& value) = 0;
    virtual bool writeRegister(DeviceId device, std::uint32_t channel, std::uint8_t reg,
                               std::uint8_t value) = 0;

    virtual bool configure(DeviceId device, std::uint32_t channel, const ChannelConfig& config) = 0;
    virtual bool start(DeviceId device, std::uint32_t channel) = 0;
    virtual bool stop(DeviceId device, std::uint32_t channel) = 0;

    // Up to `capacity` frames received on `channel`, oldest first, waiting at most
    // `waitMs` for the first; how many were stored (0 also when the channel cannot be
    // read). Received frames have no kTx flag; their channel is `channel`. A backend
    // that deliversErrorFrames() hands over the bus's error frames among them, one by
    // one at their time (kError, the SocketCAN class bits in `id`, its data bytes).
    virtual std::size_t receive(DeviceId device, std::uint32_t channel, CanFrame* out,
                                std::size_t capacity, std::int32_t waitMs) = 0;
    // Offers `count` frames for sending, in order; how many the adapter took.
    virtual std::size_t transmit(DeviceId device, std::uint32_t channel, const CanFrame* frames,
                                 std::size_t count) = 0;
    // True when receive() hands over each error frame (the others report errors only
    // through busHealth()).
    virtual bool deliversErrorFrames() const { return false; }
    // Asks the adapter for the channel's error record, for a backend that learns of
    // its controller's errors only by asking; the bus worker calls it after a poll
    // that brought nothing to show. False when there is no record to read.
    virtual bool readErrors(DeviceId device, std::uint32_t channel) {
        (void)device;
        (void)channel;
        return false;
    }

    // Why the most recent failed open or channel set-up failed, in one line for the
    // user; empty when the backend cannot tell.
    virtual std::string lastError() const { return {}; }
    // Frames of `channel` lost before the program read them, since the device opened;
    // 0 when the backend cannot tell.
    virtual std::uint64_t framesLost(std::uint32_t channel) const {
        (void)channel;
        return 0;
    }
    // The channel's controller state and error counts since the device opened, as far
    // as the backend learns them.
    virtual BusHealth busHealth(std::uint32_t channel) const {
        (void)channel;
        return {};
    }
};

// Makes `backend` the one the program uses (nullptr: none, and every call fails).
// Done at start-up, before the bus worker runs, and by tests between runs: replacing
// the backend while another thread is inside a call is not allowed.
void installCanBackend(std::shared_ptr<CanBackend> backend);
// The installed backend; one that fails every call when none is installed.
CanBackend& canBackend();

// The installed backend's reason for its last failed open or set-up; its lost frames
// and its view of a channel's controller.
std::string driverFailureReason();
std::uint64_t driverFramesLost(std::uint32_t channel);
BusHealth driverBusHealth(std::uint32_t channel);

}  // namespace tarvelo
