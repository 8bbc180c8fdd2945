#include "can/can_backend.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace tarvelo {

namespace {

// What the program talks to while no backend is installed: every call fails.
class NoBackend final : public CanBackend {
  public:
    BackendCapabilities capabilities() const override { return {}; }
    bool open(DeviceId) override { return false; }
    bool close(DeviceId) override { return false; }
    bool readBoardInfo(DeviceId, BoardInfo&) override { return false; }
    bool readRegister(DeviceId, std::uint32_t, std::uint8_t&) override { return false; }
    bool writeRegister(DeviceId, std::uint32_t, std::uint8_t, std::uint8_t) override {
        return false;
    }
    bool configure(DeviceId, std::uint32_t, const ChannelConfig&) override { return false; }
    bool start(DeviceId, std::uint32_t) override { return false; }
    bool stop(DeviceId, std::uint32_t) override { return false; }
    std::size_t receive(DeviceId, std::uint32_t, CanFrame*, std::size_t, std::int32_t) override {
        return 0;
    }
    std::size_t transmit(DeviceId, std::uint32_t, const CanFrame*, std::size_t) override {
        return 0;
    }
    std::string lastError() const override { return "no adapter driver is installed"; }
};

NoBackend noBackend;

// The calls read the backend through an atomic pointer so that the user-interface
// thread and the bus worker need no lock; `owner` keeps the object alive and is only
// touched by installCanBackend, which runs while no call is in flight.
std::atomic<CanBackend*> active{&noBackend};
std::mutex ownerMutex;
std::shared_ptr<CanBackend> owner;

}  // namespace

void installCanBackend(std::shared_ptr<CanBackend> backend) {
    std::shared_ptr<CanBackend> old;
    {
        std::lock_guard lock(ownerMutex);
        active.store(backend ? backend.get() : &noBackend, std::memory_order_release);
        old = std::exchange(owner, std::move(backend));
    }
    // `old` is released here, outside the lock: a backend's destructor may join threads.
}

CanBackend& canBackend() {
    return *active.load(std::memory_order_acquire);
}

std::string driverFailureReason() {
    return canBackend().lastError();
}

std::uint64_t driverFramesLost(std::uint32_t channel) {
    return canBackend().framesLost(channel);
}

BusHealth driverBusHealth(std::uint32_t channel) {
    return canBackend().busHealth(channel);
}

}  // namespace tarvelo
