#include "core/bus_worker.h"

#include <algorithm>
#include <chrono>

#include "core/shared_state.h"

namespace tarvelo {

BusWorker::BusWorker(FrameLog& log, const std::atomic<std::int32_t>& deviceIndex, Beeper& beeper,
                     const TickClock& clock)
    : m_log(log), m_deviceIndex(deviceIndex), m_beeper(beeper), m_clock(clock) {}

BusWorker::~BusWorker() {
    stop();
}

void BusWorker::start() {
    if (!m_thread.joinable()) {
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
}

void BusWorker::stop() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void BusWorker::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        runOnce(stop);
    }
}

bool BusWorker::anyJobActive() const {
    return g_transmitJob[0].remaining() != 0 || g_transmitJob[1].remaining() != 0;
}

bool BusWorker::sendStep(int channel) {
    CanFrameRecord frame;
    const std::uint32_t now = m_clock.nowMs();
    const TransmitJobSlot::Take take =
        g_transmitJob[channel].takeSend(now, m_lastSendMs[channel], frame);
    if (!take.due) {
        return false;
    }
    // CAN1's period also separates one job's last send from the next job's first;
    // on CAN2 a job's last send leaves the tick where it was.
    if (channel == 0 || take.remainingAfter != 0) {
        m_lastSendMs[channel] = now;
    }
    const auto deviceType = g_deviceType.load(std::memory_order_relaxed);
    const auto deviceIndex = static_cast<std::uint32_t>(m_deviceIndex.load());
    // The result is not examined: the frame is logged and counted as sent either way.
    VCI_Transmit(deviceType, deviceIndex, static_cast<std::uint32_t>(channel), &frame, 1);
    m_log.append(LogEntry{frame, static_cast<std::uint8_t>(channel), Direction::Sent});
    g_framesSent[channel].fetch_add(1, std::memory_order_relaxed);
    return take.remainingAfter > 0;
}

void BusWorker::pollChannel(int channel) {
    if (g_channelStarted[channel].load(std::memory_order_relaxed) == 0 ||
        g_relayMode.load(std::memory_order_relaxed) != 0 || anyJobActive()) {
        return;
    }
    const auto deviceType = g_deviceType.load(std::memory_order_relaxed);
    const auto deviceIndex = static_cast<std::uint32_t>(m_deviceIndex.load());
    const auto ch = static_cast<std::uint32_t>(channel);
    std::uint32_t n = VCI_Receive(deviceType, deviceIndex, ch, g_receiveBuffer.data(),
                                  kReceiveBufferSize, kReceiveWaitMs);
    // An error result carries no frames; a count above the buffer never reads past it.
    if (n == kVciError) {
        n = 0;
    }
    n = std::min(n, kReceiveBufferSize);
    if (n == 0 || g_displayPaused.load(std::memory_order_relaxed) != 0) {
        // Frames read while paused are thrown away: not logged, counted or sounded.
        VCI_ReadErrInfo(deviceType, deviceIndex, ch, &m_errorScratch);
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        m_log.append(
            LogEntry{g_receiveBuffer[i], static_cast<std::uint8_t>(channel), Direction::Received});
        g_framesReceived[channel].fetch_add(1, std::memory_order_relaxed);
        if (g_soundOn.load(std::memory_order_relaxed) == 1) {
            m_beeper.beep(kBeepHz, kBeepMs);
        }
    }
}

void BusWorker::runOnce(std::stop_token stop) {
    const std::uint64_t wakeSeen = g_workerWake.generation();
    const bool sentCan1 = sendStep(0);
    const bool sentCan2 = sendStep(1);
    // Idle, it sleeps 1 ms. With a job active it goes straight on after a send (period
    // 0 sends back to back) and otherwise waits 1 ms for the next tick instead of
    // spinning; a new job, a stop or a stop request wakes it early.
    if (!sentCan1 && !sentCan2) {
        g_workerWake.waitFor(stop, std::chrono::milliseconds(1), wakeSeen);
    }
    if (stop.stop_requested()) {
        return;
    }
    pollChannel(0);
    pollChannel(1);
}

}  // namespace tarvelo
