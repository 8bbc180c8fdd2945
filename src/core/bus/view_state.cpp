/*
 * Holds the list view's per-tick logic for the user-interface thread. It compares the log's row
 * count with the one last given to the list and wraps the log past kDisplayWrapRows. It builds the
 * loss warning and turns received counters into bus load by differencing against per-channel
 * baselines, which Clear resets.
 */
#include "core/bus/view_state.h"
#include "core/text/core_text.h"

#include "core/bus/shared_state.h"
#include "core/text/status_texts.h"

namespace tarvelo {

std::int32_t g_listedRowCount = 0;
std::uint64_t g_rowsNeverShown = 0;
std::array<std::int32_t, 2> g_prevFramesReceived{0, 0};
std::array<std::int32_t, 2> g_baudIndex{0, 0};

DisplayUpdate displayTick(FrameLog& log) {
    std::int32_t n = log.count();
    if (n == g_listedRowCount) {
        return {};
    }
    if (n > kDisplayWrapRows) {
        std::int32_t wrappedFrom = 0;
        n = log.wrapIfAbove(kDisplayWrapRows, &wrappedFrom);
        // Rows from g_listedRowCount up to wrappedFrom were logged but never listed. For example,
        // with 99,990 listed and a wrap from 100,050, 60 is added to g_rowsNeverShown.
        if (wrappedFrom > g_listedRowCount) {
            g_rowsNeverShown += static_cast<std::uint64_t>(wrappedFrom - g_listedRowCount);
        }
    }
    g_listedRowCount = n;
    return {true, n};
}

LossReport lossReport(const std::vector<LossCount>& stages) {
    LossReport report;
    for (const LossCount& s : stages) {
        if (s.frames == 0 || !s.lost) {
            continue;
        }
        // Lines are joined by newlines, with none before the first.
        report.details += (report.details.empty() ? "" : "\n") +
                          CoreText::tr("%1：丢失%2帧", {s.where, std::to_string(s.frames)});
    }
    if (!report.details.empty()) {
        report.mark = CoreText::tr("⚠ 丢帧");
    }
    return report;
}

void clearLog(FrameLog& log) {
    log.clear();
    for (int c = 0; c < kChannelCount; ++c) {
        g_framesSent[c].store(0, std::memory_order_relaxed);
        g_framesSendFailed[c].store(0, std::memory_order_relaxed);
        g_framesReceived[c].store(0, std::memory_order_relaxed);
        // The baseline is reset with the counter, so the next bus-load delta starts from 0 instead
        // of a stale value.
        g_prevFramesReceived[c] = 0;
    }
}

void togglePause() {
    g_displayPaused.store(g_displayPaused.load() == 1 ? 0 : 1, std::memory_order_relaxed);
}

bool displayPaused() {
    return g_displayPaused.load(std::memory_order_relaxed) == 1;
}

void toggleSound() {
    g_soundOn.store(g_soundOn.load() == 1 ? 0 : 1, std::memory_order_relaxed);
}

std::array<std::optional<std::uint32_t>, 2> busLoadTick() {
    std::array<std::optional<std::uint32_t>, 2> loads;
    for (int c = 0; c < kChannelCount; ++c) {
        const std::int32_t now = g_framesReceived[c].load(std::memory_order_relaxed);
        // Subtracting as unsigned keeps the delta right across a counter wrap. For example, prev
        // 2,147,483,640 and now wrapped to -2,147,483,646 gives 10.
        const std::int32_t delta = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(g_prevFramesReceived[c]));
        g_prevFramesReceived[c] = now;
        loads[c] = busLoadTenths(g_baudIndex[c], delta);
    }
    return loads;
}

CommandStates commandStates(std::int32_t deviceOpen, std::uint8_t deviceType) {
    CommandStates s;
    const bool open = deviceOpen != 0;
    // Opening is offered only while no device is open. CAN2's controls also need the USBCAN2
    // device type.
    s.openDevice = deviceOpen == 0;
    s.deviceOpen = open;
    s.can2Control = open && deviceType == kDeviceTypeUsbCan2;
    // A channel's transmit commands need an open device and that channel started.
    s.can1Transmit = open && g_channelStarted[0].load(std::memory_order_relaxed) != 0;
    s.can2Transmit = open && g_channelStarted[1].load(std::memory_order_relaxed) != 0;
    s.soundChecked = g_soundOn.load(std::memory_order_relaxed) == 1;
    s.pauseChecked = displayPaused();
    return s;
}

}  // namespace tarvelo
