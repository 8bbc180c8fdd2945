/*
 * Finds a running bus's bit rate by trying each rate of kBitRatesFastFirst that the backend takes,
 * one after another. For each rate it configures the channel listen-only with that rate's timing
 * bytes, starts it, and counts received frames and new error frames until the listen time ends.
 * The first rate that receives a frame with no error frame is the result. If no rate passes, the
 * recorded trials decide between NoMatch (something was heard) and Silent. `step` is written
 * before each rate and set to kBitRates.size() at the end. `stop` is checked before each rate,
 * between receives and after each trial.
 */
#include "core/device/bit_rate_detect.h"
#include "core/text/core_text.h"

#include <array>

#include "can/can_backend.h"
#include "core/device/device_settings.h"

namespace tarvelo {

namespace {

// Passed to every receive call as its wait, so the listen loop rechecks the clock and `stop` after
// waits of this length.
constexpr std::int32_t kReceiveWaitMs = 10;
// Capacity of one receive call. Received frames are only counted and never read, so one buffer is
// reused for every trial.
constexpr std::size_t kBufferFrames = 500;

// Channel numbers here start at 0 and the user sees them from 1, so channel 0 gives "CAN1".
std::string channelName(std::uint32_t channel) {
    return "CAN" + std::to_string(channel + 1);
}

}  // namespace

BitRateDetection detectBitRate(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::chrono::milliseconds listen,
                               std::atomic<int>& step, std::stop_token stop,
                               std::uint64_t enoughFrames) {
    using Clock = std::chrono::steady_clock;
    BitRateDetection result;
    std::vector<CanFrame> buffer(kBufferFrames);
    CanBackend& backend = canBackend();
    const DeviceId device{deviceType, deviceIndex};
    const BackendCapabilities caps = backend.capabilities();
    // The position `at` walks the fast-first order, while `i` is the index into kBitRates that
    // each trial records.
    for (std::size_t at = 0; at < kBitRatesFastFirst.size(); ++at) {
        // Written before the stop check and before the capability test, so the progress also moves
        // past rates that are skipped.
        step.store(static_cast<int>(at));
        if (stop.stop_requested()) {
            result.outcome = BitRateDetection::Outcome::Cancelled;
            return result;
        }
        const int i = kBitRatesFastFirst[at];
        // Rates the backend does not take are skipped without a trial, so `trials` can be shorter
        // than the list.
        if (!backendTakesBitRate(caps, i)) {
            continue;
        }
        const BitRate& rate = kBitRates[static_cast<std::size_t>(i)];
        ChannelConfig config{};
        // Every mask bit is set, so the acceptance filter passes every frame and any traffic on
        // the bus counts.
        config.init.accMask = 0xFFFFFFFF;
        config.init.timing0 = rate.timing0;
        config.init.timing1 = rate.timing1;
        config.init.mode = 1;  // listen only
        // A configure or start failure ends the detection at once instead of moving to the next
        // rate. stop is still called before returning.
        if (!backend.configure(device, channel, config) || !backend.start(device, channel)) {
            result.outcome = BitRateDetection::Outcome::Failed;
            result.message = CoreText::tr("无法以%1启动%2", {rate.text, channelName(channel)});
            const std::string reason = driverFailureReason();
            if (!reason.empty()) {
                result.message += CoreText::tr("：%1", {reason});
            }
            backend.stop(device, channel);
            return result;
        }
        BitRateTrial trial{i};
        // The bus-health error count is cumulative, so each trial counts only the difference from
        // its own start.
        const std::uint64_t errorsBefore = driverBusHealth(channel).errorFrames();
        const auto end = Clock::now() + listen;
        while (Clock::now() < end && !stop.stop_requested()) {
            trial.frames +=
                backend.receive(device, channel, buffer.data(), kBufferFrames, kReceiveWaitMs);
            backend.readErrors(device, channel);
            trial.errorFrames = driverBusHealth(channel).errorFrames() - errorsBefore;
            // A single error frame rejects the rate at once. Reaching enoughFrames passes it
            // early: with the default 5, the first receive that brings the total to 5 or more ends
            // the trial.
            if (trial.errorFrames > 0 || trial.frames >= enoughFrames) {
                break;
            }
        }
        backend.stop(device, channel);
        result.trials.push_back(trial);
        // A stop that arrives during the listen ends as Cancelled, even when the partial trial
        // would have passed. That trial is still recorded.
        if (stop.stop_requested()) {
            result.outcome = BitRateDetection::Outcome::Cancelled;
            return result;
        }
        // A trial that ran its full listen time passes with a single frame, as long as no error
        // frame came.
        if (trial.frames > 0 && trial.errorFrames == 0) {
            step.store(static_cast<int>(kBitRates.size()));
            result.outcome = BitRateDetection::Outcome::Found;
            result.bitRateIndex = i;
            return result;
        }
    }
    step.store(static_cast<int>(kBitRates.size()));
    // Any frame or error frame in any trial means something was heard, which gives NoMatch. Only a
    // run with nothing at every tried rate is Silent.
    bool anything = false;
    for (const BitRateTrial& t : result.trials) {
        anything |= t.frames > 0 || t.errorFrames > 0;
    }
    if (anything) {
        result.outcome = BitRateDetection::Outcome::NoMatch;
        result.message = CoreText::tr(
            "%1在任何标准波特率下都不能无错误地收到帧：总线可能使用非标准波特率"
            "（可用自定义波特率）",
            {channelName(channel)});
    } else {
        result.outcome = BitRateDetection::Outcome::Silent;
        result.message = CoreText::tr(
            "%1在所有标准波特率下都没有收到帧，也没有错误：总线上没有通信，"
            "或通道未接到总线",
            {channelName(channel)});
    }
    return result;
}

}  // namespace tarvelo
