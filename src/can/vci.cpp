/*
 * Routes the VCI_* entry points to whichever CanDriver is installed, and installs drivers. Each
 * call loads the driver pointer once. When no driver is installed, or a required pointer argument
 * is null, the call answers without reaching the driver: 0 for most calls and kVciError for
 * VCI_Receive. installCanDriver swaps both the raw pointer the calls read and the shared owner
 * that keeps the driver alive. It then wraps the driver in a VciBackend for installCanBackend, or
 * clears the backend when no driver is held.
 */
#include "can/vci.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "can/can_driver.h"
#include "can/vci_backend.h"

namespace tarvelo {

namespace {

// The calls read the backend through an atomic pointer so that the user-interface
// thread and the bus worker need no lock; `owner` keeps the object alive and is only
// touched by installCanDriver, which runs while no call is in flight.
std::atomic<CanDriver*> activeDriver{nullptr};
// Guards only owner; the call paths never take it.
std::mutex ownerMutex;
std::shared_ptr<CanDriver> owner;

// The acquire load pairs with the release store in installCanDriver, so a caller that sees the new
// pointer also sees the driver's construction.
CanDriver* driver() {
    return activeDriver.load(std::memory_order_acquire);
}

}  // namespace

void installCanDriver(std::shared_ptr<CanDriver> newDriver) {
    std::shared_ptr<CanDriver> old;
    {
        std::lock_guard lock(ownerMutex);
        // The store and the owner swap happen together under the lock, so installs running at the
        // same time leave the pointer and the owner agreeing.
        activeDriver.store(newDriver.get(), std::memory_order_release);
        old = std::exchange(owner, std::move(newDriver));
    }
    // `old` is released here, outside the lock: a backend's destructor may join threads.
    std::shared_ptr<CanDriver> current;
    {
        // The owner is read again after the old driver is released, so the backend wraps whichever
        // driver owner holds by then; an empty owner clears the backend.
        std::lock_guard lock(ownerMutex);
        current = owner;
    }
    installCanBackend(current ? std::make_shared<VciBackend>(std::move(current)) : nullptr);
}

std::string vciDriverFailureReason() {
    CanDriver* d = driver();
    // With no driver, a fixed text is returned instead of the driver's last error.
    return d ? d->lastError() : std::string("no adapter driver is installed");
}

std::uint64_t vciDriverFramesLost(std::uint32_t channel) {
    CanDriver* d = driver();
    return d ? d->framesLost(channel) : 0;
}

BusHealth vciDriverBusHealth(std::uint32_t channel) {
    CanDriver* d = driver();
    // A default BusHealth stands for the case with no driver.
    return d ? d->busHealth(channel) : BusHealth{};
}

std::uint32_t VCI_OpenDevice(std::uint32_t deviceType, std::uint32_t deviceIndex,
                             std::uint32_t reserved) {
    CanDriver* d = driver();
    return d ? d->openDevice(deviceType, deviceIndex, reserved) : 0;
}

std::uint32_t VCI_CloseDevice(std::uint32_t deviceType, std::uint32_t deviceIndex) {
    CanDriver* d = driver();
    return d ? d->closeDevice(deviceType, deviceIndex) : 0;
}

std::uint32_t VCI_InitCAN(std::uint32_t deviceType, std::uint32_t deviceIndex,
                          std::uint32_t channel, const ChannelInitConfig* config) {
    CanDriver* d = driver();
    // The reference argument is dereferenced only after the null check, so a null config returns 0
    // without reaching the driver.
    return d && config ? d->initCan(deviceType, deviceIndex, channel, *config) : 0;
}

std::uint32_t VCI_ReadBoardInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                BoardInfo* info) {
    CanDriver* d = driver();
    return d && info ? d->readBoardInfo(deviceType, deviceIndex, *info) : 0;
}

std::uint32_t VCI_ReadErrInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                              std::uint32_t channel, ErrorInfo* error) {
    CanDriver* d = driver();
    return d && error ? d->readErrInfo(deviceType, deviceIndex, channel, *error) : 0;
}

std::uint32_t VCI_GetReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::uint32_t refType, void* data) {
    CanDriver* d = driver();
    // A null data pointer returns 0 before the driver sees the reference type.
    return d && data ? d->getReference(deviceType, deviceIndex, channel, refType, data) : 0;
}

std::uint32_t VCI_SetReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::uint32_t refType, void* data) {
    CanDriver* d = driver();
    return d && data ? d->setReference(deviceType, deviceIndex, channel, refType, data) : 0;
}

std::uint32_t VCI_StartCAN(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel) {
    CanDriver* d = driver();
    return d ? d->startCan(deviceType, deviceIndex, channel) : 0;
}

std::uint32_t VCI_ResetCAN(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel) {
    CanDriver* d = driver();
    return d ? d->resetCan(deviceType, deviceIndex, channel) : 0;
}

std::uint32_t VCI_Transmit(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel, const CanFrameRecord* frames,
                           std::uint32_t count) {
    CanDriver* d = driver();
    // A zero count returns 0 without calling the driver, even when frames is null; a null frames
    // pointer with a positive count is refused.
    if (!d || (!frames && count != 0)) {
        return 0;
    }
    return count == 0 ? 0 : d->transmit(deviceType, deviceIndex, channel, frames, count);
}

std::uint32_t VCI_Receive(std::uint32_t deviceType, std::uint32_t deviceIndex,
                          std::uint32_t channel, CanFrameRecord* buffer, std::uint32_t capacity,
                          std::int32_t waitMs) {
    CanDriver* d = driver();
    // Failure is reported as kVciError here rather than 0. A null buffer with capacity 0 still
    // reaches the driver.
    if (!d || (!buffer && capacity != 0)) {
        return kVciError;
    }
    return d->receive(deviceType, deviceIndex, channel, buffer, capacity, waitMs);
}

}  // namespace tarvelo
