// Any adapter that Qt Serial Bus supports (socketcan, peakcan, passthrucan, tinycan,
// virtualcan, ...), one QCanBusDevice per channel. The only part of can/ that uses Qt.
// It speaks the native interface (CAN FD through the plugin's CanFdKey and
// DataBitRateKey, Qt's frame times to the microsecond) and, for the record-based
// callers, the VCI_* calls.
//
// Thread contract: the devices live in one long-lived helper thread with its own
// event loop; every call reaches them through that thread, blocking until done.
// Received frames go into a bounded queue per channel (mutex and condition
// variable), which a receive waits on.
#pragma once

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <memory>
#include <string>
#include <vector>

#include "can/dual_backend.h"

namespace tarvelo {

class QtCanBusAdapter final : public DualBackend {
  public:
    using DualBackend::readBoardInfo;
    // Nothing, with `error` set, when the plugin is not installed.
    static std::shared_ptr<QtCanBusAdapter> create(const std::string& plugin,
                                                   const std::vector<std::string>& interfaces,
                                                   std::string& error);
    ~QtCanBusAdapter() override;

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

    // The native interface. FD where the plugin lists every interface as FD-capable.
    BackendCapabilities capabilities() const override;
    bool deliversErrorFrames() const override { return true; }
    bool configure(DeviceId device, std::uint32_t channel, const ChannelConfig& config) override;
    std::size_t receive(DeviceId device, std::uint32_t channel, CanFrame* out, std::size_t capacity,
                        std::int32_t waitMs) override;
    std::size_t transmit(DeviceId device, std::uint32_t channel, const CanFrame* frames,
                         std::size_t count) override;

    std::uint64_t droppedFrames(std::uint32_t channel) const;
    std::uint64_t framesLost(std::uint32_t channel) const override {
        return droppedFrames(channel);
    }
    // The error frames the plugin delivered, and its bus status where it has one.
    BusHealth busHealth(std::uint32_t channel) const override;

    static constexpr std::size_t kQueueCapacity = 100'000;

    struct Impl;

  private:
    explicit QtCanBusAdapter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// A native frame as Qt's and back: CAN FD with BRS and ESI, remote frames with their
// length, error frames (kError, SocketCAN's class bits and data bytes); a Qt frame's
// time is its plugin's stamp (nanoseconds, at Qt's microsecond).
QCanBusFrame qtFrameOf(const CanFrame& frame);
CanFrame frameOfQt(const QCanBusFrame& frame, std::uint32_t channel);

// An error frame from a plugin into a channel's health (its error flags are the
// SocketCAN class bits, its payload the SocketCAN data bytes).
void takeQtErrorFrame(const QCanBusFrame& frame, BusHealthCounter& health);
ControllerState stateFromQt(QCanBusDevice::CanBusStatus status);

// Makes the qt:PLUGIN:IFACE choice available to createDriver().
void registerQtCanBusBackend();

}  // namespace tarvelo
