/*
 * Holds one channel's timed transmission, shared between the user-interface thread and the bus
 * worker. arm() replaces the whole job and stop() zeroes its count, each under the mutex, and each
 * then wakes the worker. The worker calls takeSend() to use up one due send and msUntilDue() to
 * decide how long to wait. Every method holds m_mutex for its whole body, so no caller ever sees a
 * job that is half written.
 */
#include "core/transmit_job.h"

#include "core/shared_state.h"

namespace tarvelo {

void TransmitJobSlot::arm(const TransmitJob& job) {
    {
        std::lock_guard lock(m_mutex);
        m_job = job;
    }
    // The wake comes after the lock is released, so a woken worker does not then block on m_mutex.
    g_workerWake.notify();
}

void TransmitJobSlot::stop() {
    {
        std::lock_guard lock(m_mutex);
        // Only the count changes, so a snapshot() taken after stop() still shows the last frame
        // and period.
        m_job.remaining = 0;
    }
    g_workerWake.notify();
}

TransmitJob TransmitJobSlot::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_job;
}

std::int32_t TransmitJobSlot::remaining() const {
    std::lock_guard lock(m_mutex);
    return m_job.remaining;
}

TransmitJobSlot::Take TransmitJobSlot::takeSend(std::uint32_t nowMs, std::uint32_t lastSendMs,
                                                CanFrameRecord& frame) {
    std::lock_guard lock(m_mutex);
    Take take;
    if (m_job.remaining <= 0) {
        take.remainingAfter = m_job.remaining;
        return take;
    }
    // Unsigned 32-bit difference: the tick's wrap-around is harmless.
    const std::uint32_t elapsed = nowMs - lastSendMs;
    // Not yet one period since the last send. For example, with period 100, last send 1000 and now
    // 1050, elapsed is 50: nothing is taken and the count stays.
    if (elapsed < m_job.periodMs) {
        take.remainingAfter = m_job.remaining;
        return take;
    }
    take.due = true;
    --m_job.remaining;
    frame = m_job.frame;
    take.remainingAfter = m_job.remaining;
    return take;
}

std::optional<std::uint32_t> TransmitJobSlot::msUntilDue(std::uint32_t nowMs,
                                                         std::uint32_t lastSendMs) const {
    std::lock_guard lock(m_mutex);
    if (m_job.remaining <= 0) {
        return std::nullopt;
    }
    const std::uint32_t elapsed = nowMs - lastSendMs;
    // Across the wrap: with last send 0xFFFFFFF0 and now 0x10, elapsed is 32, so a 100 ms period
    // gives 68.
    return elapsed >= m_job.periodMs ? 0 : m_job.periodMs - elapsed;
}

}  // namespace tarvelo
