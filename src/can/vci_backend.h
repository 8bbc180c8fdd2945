// The vendor-compatible backend: the native interface on the eleven VCI_* calls of a
// driver library (or of any driver with those calls). Its records carry classic
// frames and 0.1 ms stamps since the device opened; it checks what the driver hands
// back (a length byte over 8 reads as 8 bytes, a receive count beyond the buffer or
// the error value as nothing) and puts the stamps on the host's clock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "can/can_backend.h"

namespace tarvelo {

// The native frame of a driver record, its stamp as `deviceTicks`; `timeNs` is left to
// the caller. A length byte over 8 is kept as the DLC, as the driver gave it (the list
// shows it as it stands; a trace keeps at most 15), with 8 bytes of data; the bytes
// past the length are 0.
CanFrame frameOfRecord(const CanFrameRecord& record, std::uint32_t channel);
void fillFrameOfRecord(const CanFrameRecord& record, std::uint32_t channel, CanFrame& out);
// The driver record of a frame to send (classic: at most 8 bytes).
CanFrameRecord recordOfFrame(const CanFrame& frame);

class CanDriver;

class VciBackend final : public CanBackend {
  public:
    // The most records one receive call asks the driver for.
    static constexpr std::size_t kReceiveRecords = 500;

    // `driver` is never null.
    explicit VciBackend(std::shared_ptr<CanDriver> driver);

    BackendCapabilities capabilities() const override;
    bool open(DeviceId device) override;
    bool close(DeviceId device) override;
    bool readBoardInfo(DeviceId device, BoardInfo& info) override;
    bool readRegister(DeviceId device, std::uint32_t channel, std::uint8_t& value) override;
    bool writeRegister(DeviceId device, std::uint32_t channel, std::uint8_t reg,
                       std::uint8_t value) override;
    bool configure(DeviceId device, std::uint32_t channel, const ChannelConfig& config) override;
    bool start(DeviceId device, std::uint32_t channel) override;
    bool stop(DeviceId device, std::uint32_t channel) override;
    std::size_t receive(DeviceId device, std::uint32_t channel, CanFrame* out, std::size_t capacity,
                        std::int32_t waitMs) override;
    std::size_t transmit(DeviceId device, std::uint32_t channel, const CanFrame* frames,
                         std::size_t count) override;
    bool readErrors(DeviceId device, std::uint32_t channel) override;
    std::string lastError() const override;
    std::uint64_t framesLost(std::uint32_t channel) const override;
    BusHealth busHealth(std::uint32_t channel) const override;

  private:
    // The adapter's 0.1 ms stamps on the wall clock. Both channels of a device count
    // on one clock, so they share one anchor: anchored per channel, each channel's
    // times carried its own first-poll delay and the channels' frames interleaved out
    // of order by up to a poll's wait. Guarded by m_mutex.
    struct TimeAnchor {
        bool set = false;
        std::int64_t baseNs = 0;        // wall time of device stamp 0
        std::uint32_t newestStamp = 0;  // newest stamp seen on either channel
        std::array<std::uint32_t, 2> lastStamp{};
        std::array<bool, 2> seen{};
    };
    // Fits the anchor to one batch read from `channel` at `nowNs`: set at the newest
    // stamp of the first batch (read soonest after it crossed the bus); set anew when
    // a channel's stamps go back (a new opening or the driver's wrap); moved earlier
    // when a batch shows the anchor was late, by at most half the stamps' advance since
    // the last batch, so that times never step back.
    void anchorBatch(std::uint32_t channel, const CanFrameRecord* records, std::size_t count,
                     std::int64_t nowNs);

    std::shared_ptr<CanDriver> m_driver;
    mutable std::mutex m_mutex;
    TimeAnchor m_anchor;
    std::string m_refusal;  // why this backend refused a set-up the driver never saw
};

}  // namespace tarvelo
