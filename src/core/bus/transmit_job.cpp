/*
 * Guards one channel's job with a mutex. Each arm or stop bumps the generation under that lock,
 * then wakes the worker, which reads job and generation together and takes sends only while the
 * generation still matches.
 */
#include "core/bus/transmit_job.h"

#include "core/bus/shared_state.h"

namespace tarvelo {

void TransmitJobSlot::arm(const TransmitJob& job) {
    {
        std::lock_guard lock(m_mutex);
        m_job = job;
        m_generation.fetch_add(1, std::memory_order_release);
    }
    g_workerWake.notify();
}

void TransmitJobSlot::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_job.remaining = 0;
        m_generation.fetch_add(1, std::memory_order_release);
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

TransmitJobSlot::Versioned TransmitJobSlot::versioned() const {
    std::lock_guard lock(m_mutex);
    return Versioned{m_job, m_generation.load(std::memory_order_relaxed)};
}

std::optional<std::int32_t> TransmitJobSlot::takeSend(std::uint64_t generation) {
    std::lock_guard lock(m_mutex);
    // A different generation means the job was re-armed or stopped after the worker read it, so no
    // send is taken.
    if (m_generation.load(std::memory_order_relaxed) != generation || m_job.remaining <= 0) {
        return std::nullopt;
    }
    return --m_job.remaining;
}

}  // namespace tarvelo
