/*
 * Defines the globals shared by the user-interface thread and the bus worker, and WakeSignal, a
 * generation counter under a mutex. A waiter reads generation(), looks at its jobs, then waits
 * until the generation moves past the value it read.
 */
#include "core/bus/shared_state.h"

namespace tarvelo {

std::array<TransmitJobSlot, kChannelCount> g_transmitJob;
std::atomic<std::int32_t> g_logRowCount{0};
std::array<std::atomic<std::int32_t>, kChannelCount> g_framesReceived{};
std::array<std::atomic<std::int32_t>, kChannelCount> g_framesSent{};
std::array<std::atomic<std::int32_t>, kChannelCount> g_framesSendFailed{};
std::array<std::atomic<std::int32_t>, kChannelCount> g_channelStarted{};
std::array<std::atomic<std::int32_t>, kChannelCount> g_channelFd{};
std::atomic<std::uint8_t> g_relayMode{0};
std::atomic<std::int32_t> g_displayPaused{0};
std::atomic<std::int32_t> g_soundOn{0};
std::atomic<std::uint32_t> g_deviceType{0};
std::array<CanFrame, kReceiveBufferSize> g_receiveBuffer{};
WakeSignal g_workerWake;

// The increment happens under the mutex, so it cannot slip between a waiter's predicate check and
// its sleep; notify_all runs after the lock is released.
void WakeSignal::notify() {
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_cv.notify_all();
}

// The lock orders this read with notify's increment.
std::uint64_t WakeSignal::generation() {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

void WakeSignal::waitFor(std::stop_token stop, std::chrono::microseconds timeout,
                         std::uint64_t seen) {
    std::unique_lock lock(m_mutex);
    // The predicate absorbs spurious wake-ups and returns at once if the generation already moved:
    // with `seen` at 4 and the generation at 5, no wait happens.
    m_cv.wait_for(lock, timeout, [&] { return m_generation != seen || stop.stop_requested(); });
}

void WakeSignal::waitUntil(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                           std::uint64_t seen) {
    std::unique_lock lock(m_mutex);
    // The same predicate as waitFor, against a steady-clock deadline.
    m_cv.wait_until(lock, deadline, [&] { return m_generation != seen || stop.stop_requested(); });
}

}  // namespace tarvelo
