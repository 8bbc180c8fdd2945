// Any adapter that Qt Serial Bus supports (socketcan, peakcan, passthrucan, tinycan,
// virtualcan, ...), one QCanBusDevice per channel. The only part of can/ that uses Qt.
//
// Thread contract: the devices live in one long-lived helper thread with its own
// event loop; every call reaches them through that thread, blocking until done.
// Received frames go into a bounded queue per channel (mutex and condition
// variable), which VCI_Receive waits on.
#pragma once

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <memory>
#include <string>
#include <vector>

#include "can/can_driver.h"

namespace tarvelo {

class QtCanBusAdapter final : public CanDriver {
  public:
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

// An error frame from a plugin into a channel's health (its error flags are the
// SocketCAN class bits, its payload the SocketCAN data bytes).
void takeQtErrorFrame(const QCanBusFrame& frame, BusHealthCounter& health);
ControllerState stateFromQt(QCanBusDevice::CanBusStatus status);

// Makes the qt:PLUGIN:IFACE choice available to createDriver().
void registerQtCanBusBackend();

}  // namespace tarvelo
