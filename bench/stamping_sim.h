// The simulated adapter for the timing benchmarks, noting when each frame was handed
// to it (the steady clock) and which, as the adapter's own transmit timestamps.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "can/can_driver.h"
#include "can/sim/sim_adapter.h"
#include "core/bus/beeper.h"
#include "core/bus/frame_log.h"
#include "core/bus/shared_state.h"
#include "core/bus/tick_clock.h"
#include "support/shared_state_reset.h"

namespace tarvelo {

// Opens `sim` as a USBCAN2 with both channels started at 1 Mbit/s, passing everything,
// and tells the worker's shared state so.
inline void openBothChannelsAtOneMegabit(SimAdapter& sim) {
    ChannelInitConfig config{};
    config.accMask = 0xFFFFFFFF;
    config.timing0 = 0x00;
    config.timing1 = 0x14;
    sim.openDevice(kDeviceTypeUsbCan2, 0, 0);
    for (std::uint32_t c = 0; c < 2; ++c) {
        sim.initCan(kDeviceTypeUsbCan2, 0, c, config);
        sim.startCan(kDeviceTypeUsbCan2, 0, c);
        g_channelStarted[c] = 1;
    }
    g_deviceType = kDeviceTypeUsbCan2;
}

// A CanDriver that passes every call straight to the shared SimAdapter and returns its result;
// transmit alone also notes the steady-clock time and the identifier before handing the frames on.
class StampingSim final : public CanDriver {
  public:
    explicit StampingSim(std::shared_ptr<SimAdapter> sim) : m_sim(std::move(sim)) {
        // Reserving room for 200,000 sends keeps the append in transmit from reallocating under
        // the lock while a run's timing is being noted.
        m_sends.reserve(200'000);
    }
    std::uint32_t openDevice(std::uint32_t t, std::uint32_t i, std::uint32_t r) override {
        return m_sim->openDevice(t, i, r);
    }
    std::uint32_t closeDevice(std::uint32_t t, std::uint32_t i) override {
        return m_sim->closeDevice(t, i);
    }
    std::uint32_t initCan(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                          const ChannelInitConfig& config) override {
        return m_sim->initCan(t, i, c, config);
    }
    std::uint32_t readBoardInfo(std::uint32_t t, std::uint32_t i, BoardInfo& info) override {
        return m_sim->readBoardInfo(t, i, info);
    }
    std::uint32_t readErrInfo(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                              ErrorInfo& error) override {
        return m_sim->readErrInfo(t, i, c, error);
    }
    std::uint32_t getReference(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                               std::uint32_t refType, void* data) override {
        return m_sim->getReference(t, i, c, refType, data);
    }
    std::uint32_t setReference(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                               std::uint32_t refType, void* data) override {
        return m_sim->setReference(t, i, c, refType, data);
    }
    std::uint32_t startCan(std::uint32_t t, std::uint32_t i, std::uint32_t c) override {
        return m_sim->startCan(t, i, c);
    }
    std::uint32_t resetCan(std::uint32_t t, std::uint32_t i, std::uint32_t c) override {
        return m_sim->resetCan(t, i, c);
    }
    std::uint32_t transmit(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                           const CanFrameRecord* frames, std::uint32_t count) override {
        {
            std::lock_guard lock(m_mutex);
            // The time is taken before the adapter runs, so it marks the hand-off and not the
            // simulated send. Each call adds one entry, with only the first frame's identifier,
            // even when count is above 1, and frames[0] is read without checking count.
            m_sends.emplace_back(std::chrono::steady_clock::now(), frames[0].id);
        }
        return m_sim->transmit(t, i, c, frames, count);
    }
    std::uint32_t receive(std::uint32_t t, std::uint32_t i, std::uint32_t c, CanFrameRecord* buffer,
                          std::uint32_t capacity, std::int32_t waitMs) override {
        return m_sim->receive(t, i, c, buffer, capacity, waitMs);
    }
    // Returns a copy taken under the lock, so a caller can read it while transmit keeps appending
    // from another thread.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint32_t>> sends() {
        std::lock_guard lock(m_mutex);
        return m_sends;
    }

  private:
    std::shared_ptr<SimAdapter> m_sim;
    // Guards m_sends between the thread calling transmit and callers of sends().
    std::mutex m_mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint32_t>> m_sends;
};

// What a timing benchmark's worker needs, on the stamping simulated bus with both
// channels started at 1 Mbit/s: the shared state reset, the driver installed.
struct StampingBench {
    // The order matters: resetting the shared state after openBothChannelsAtOneMegabit would clear
    // the started channels and device type it sets, and the driver is installed before the
    // channels are opened.
    StampingBench() {
        testing_support::resetSharedState();
        installCanDriver(driver);
        openBothChannelsAtOneMegabit(*sim);
    }
    // Members are initialised in declaration order, so sim exists before driver is built from it,
    // and both exist before the constructor body runs.
    std::shared_ptr<SimAdapter> sim = std::make_shared<SimAdapter>(SimOptions{0, 100'000});
    std::shared_ptr<StampingSim> driver = std::make_shared<StampingSim>(sim);
    std::unique_ptr<FrameLog> log = std::make_unique<FrameLog>(g_logRowCount);
    // Starts at 0, the same device index that openBothChannelsAtOneMegabit opens.
    std::atomic<std::int32_t> deviceIndex{0};
    SilentBeeper beeper;
    SteadyTickClock clock;
};

}  // namespace tarvelo
