// A bus worker wired to the simulated adapter, with a clock and a beeper that the
// test controls. The adapter's traffic generator is off: only what the test sends or
// injects crosses the bus.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "can/sim/sim_adapter.h"
#include "can/vci_backend.h"
#include "core/bus/bus_worker.h"
#include "core/bus/shared_state.h"
#include "support/shared_state_reset.h"

namespace tarvelo::testing_support {

// Counts in microseconds; its tick is their whole milliseconds.
class ManualClock final : public TickClock {
  public:
    std::uint32_t nowMs() const override { return tickOf(nowUs()); }
    std::int64_t nowUs() const override { return m_nowUs.load(); }
    void set(std::uint32_t ms) { setUs(std::int64_t{ms} * 1000); }
    void setUs(std::int64_t us) {
        m_nowUs = us;
        g_workerWake.notify();
    }
    void advance(std::uint32_t ms) { advanceUs(std::int64_t{ms} * 1000); }
    void advanceUs(std::int64_t us) { setUs(m_nowUs.load() + us); }

  private:
    std::atomic<std::int64_t> m_nowUs{100'000'000};
};

class CountingBeeper final : public Beeper {
  public:
    void beep(unsigned hz, unsigned ms) override {
        if (hz == 5000 && ms == 10) {
            ++beeps;
        }
    }
    std::atomic<int> beeps{0};
};

inline CanFrameRecord dataFrame(std::uint32_t id, std::uint8_t len, std::uint8_t fill = 0x11) {
    CanFrameRecord f{};
    f.id = id;
    f.dataLen = len;
    for (auto& b : f.data) {
        b = fill;
    }
    return f;
}

// The same frame as the program sends it.
inline CanFrame sendFrame(std::uint32_t id, std::uint8_t len, std::uint8_t fill = 0x11) {
    return frameOfRecord(dataFrame(id, len, fill), 0);
}

// Waits for `condition` with a generous deadline; never asserts speed.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class WorkerFixture : public ::testing::Test {
  protected:
    static constexpr std::uint32_t kType = kDeviceTypeUsbCan2;

    void SetUp() override {
        resetSharedState();
        sim = std::make_shared<SimAdapter>(simOptions);
        installCanDriver(sim);
        ChannelInitConfig config{};
        config.accMask = 0xFFFFFFFF;
        config.timing1 = 0x1C;
        ASSERT_EQ(sim->openDevice(kType, 0, 0), 1u);
        for (std::uint32_t c = 0; c < 2; ++c) {
            ASSERT_EQ(sim->initCan(kType, 0, c, config), 1u);
            ASSERT_EQ(sim->startCan(kType, 0, c), 1u);
            g_channelStarted[c] = 1;
        }
        worker = std::make_unique<BusWorker>(log, deviceIndex, beeper, clock);
    }

    void TearDown() override {
        worker.reset();
        installCanDriver(nullptr);
        resetSharedState();
    }

    void arm(int channel, const CanFrameRecord& frame, std::uint32_t periodMs, std::int32_t count) {
        g_transmitJob[channel].arm(TransmitJob{frameOfRecord(frame, 0), periodMs, count});
    }

    // Traffic off; a fixture may change the options before SetUp.
    SimOptions simOptions{0, 100'000};
    std::shared_ptr<SimAdapter> sim;
    FrameLog log{g_logRowCount};
    std::atomic<std::int32_t> deviceIndex{0};
    CountingBeeper beeper;
    ManualClock clock;
    std::unique_ptr<BusWorker> worker;
};

}  // namespace tarvelo::testing_support
