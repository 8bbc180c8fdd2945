// Bit-rate detection end to end on the simulated adapter, whose bus runs at a rate of
// its own: a channel set to any other rate sees error frames only.
#include "core/device/bit_rate_detect.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "can/sim/sim_adapter.h"
#include "can/vci.h"
#include "core/device/device_settings.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

// Each test opens device 0 of kDeviceTypeUsbCan2 on a new simulated adapter whose bus runs at
// busRate, and records the driver calls so the tests can look for transmits and inits.
class Detection : public testing::Test {
  protected:
    void open(double busRate, double trafficRate) {
        sim = std::make_shared<SimAdapter>(SimOptions{trafficRate, 100'000, busRate});
        installCanDriver(sim);
        sim->setRecording(true);
        ASSERT_EQ(VCI_OpenDevice(kDeviceTypeUsbCan2, 0, 0), 1u);
    }
    void TearDown() override { installCanDriver(nullptr); }
    BitRateDetection detect(std::uint32_t channel, std::stop_token stop = {}) {
        // Each rate is listened to for 300 ms. step starts at -1, and detectBitRate writes its
        // progress into it.
        return detectBitRate(kDeviceTypeUsbCan2, 0, channel, 300ms, step, stop);
    }
    std::shared_ptr<SimAdapter> sim;
    std::atomic<int> step{-1};
};

// Each bus rate of the list is found, fastest first past the wrong ones (83.333 kbit/s
// between 100 and 50), and the channel never transmits: every trial is listen-only.
TEST_F(Detection, FindsTheBusRateListeningOnly) {
    // Positions in the fastest-first list: the rate at position p is found on trial p + 1, after p
    // trials that saw error frames only; for example, position 3 gives four trials.
    for (std::size_t position : {0u, 3u, 6u, 7u}) {
        const int expected = kBitRatesFastFirst[position];
        SCOPED_TRACE(kBitRates[static_cast<std::size_t>(expected)].text);
        open(kBitRates[static_cast<std::size_t>(expected)].bitsPerSecond, 2000);
        const BitRateDetection found = detect(1);
        EXPECT_EQ(found.outcome, BitRateDetection::Outcome::Found) << found.message;
        EXPECT_EQ(found.bitRateIndex, expected);
        ASSERT_EQ(found.trials.size(), position + 1);
        for (std::size_t i = 0; i < position; ++i) {
            EXPECT_EQ(found.trials[i].bitRateIndex, kBitRatesFastFirst[i]);
            EXPECT_EQ(found.trials[i].frames, 0u);
            EXPECT_GT(found.trials[i].errorFrames, 0u);
        }
        EXPECT_GT(found.trials.back().frames, 0u);
        // Progress ends at the number of rates even when the match came early in the list.
        EXPECT_EQ(step.load(), static_cast<int>(kBitRates.size()));
        // No Transmit call at all, and any InitCan is for channel 1 alone.
        for (const SimCallRecord& call : sim->calls()) {
            EXPECT_NE(call.call, SimCall::Transmit);
            if (call.call == SimCall::InitCan) {
                EXPECT_EQ(call.channel, 1u);
            }
        }
        EXPECT_EQ(sim->channelConfig(1).mode, 1) << "listen only";
        EXPECT_FALSE(sim->isStarted(1)) << "left reset";
        EXPECT_EQ(sim->busHealth(1).rxErrors, 0) << "a listening controller's counters stand";
        // Each pass of the loop installs a new adapter, so this one is removed here; TearDown only
        // clears the last.
        installCanDriver(nullptr);
    }
}

TEST_F(Detection, ASilentBusIsSaidPlainly) {
    open(250'000, 0);
    const auto started = std::chrono::steady_clock::now();
    const BitRateDetection silent = detect(0);
    EXPECT_EQ(silent.outcome, BitRateDetection::Outcome::Silent);
    EXPECT_EQ(silent.trials.size(), kBitRates.size());
    EXPECT_EQ(silent.message,
              "CAN1在所有标准波特率下都没有收到帧，也没有错误：总线上没有通信，或通道未接到总线");
    // A silent bus gives no early stop, so every rate takes its full 300 ms. This is a lower bound
    // only.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms * kBitRates.size());
}

TEST_F(Detection, ANonStandardRateMatchesNothing) {
    // 62 500 bit/s is the rate this test treats as off the list: every trial fails to match.
    open(62'500, 2000);
    const BitRateDetection none = detect(0);
    EXPECT_EQ(none.outcome, BitRateDetection::Outcome::NoMatch);
    EXPECT_NE(none.message.find("非标准波特率"), std::string::npos);
}

TEST_F(Detection, CancelStopsBetweenReceives) {
    open(250'000, 0);
    std::stop_source stop;
    // Stopping after 400 ms lands during the second 300 ms trial, hence at most two trials, and
    // the channel must be left out of the started state.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(400ms);
        stop.request_stop();
    });
    const BitRateDetection cancelled = detect(0, stop.get_token());
    EXPECT_EQ(cancelled.outcome, BitRateDetection::Outcome::Cancelled);
    EXPECT_LE(cancelled.trials.size(), 2u);
    EXPECT_FALSE(sim->isStarted(0));
}

TEST_F(Detection, AChannelThatCannotStartStopsWithTheReason) {
    open(250'000, 2000);
    // The first trial, at the fastest rate, fails on InitCan. Detection stops there, and its
    // message ends with the adapter's reason text.
    sim->failNext(SimCall::InitCan);
    const BitRateDetection failed = detect(0);
    EXPECT_EQ(failed.outcome, BitRateDetection::Outcome::Failed);
    EXPECT_EQ(failed.message, "无法以1Mbps启动CAN1：the simulated adapter was told to fail");
}

}  // namespace
}  // namespace tarvelo
