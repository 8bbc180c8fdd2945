/*
 * Lets other threads change the bus worker's transmit schedule. set(), remove() and clear() only
 * append a Change under the mutex and wake the worker. apply(), run by the worker, swaps the whole
 * queue out and replays it in order on m_schedule, which nothing else touches. Changes keep the
 * order they were made in, so a clear followed by a set leaves only the set job.
 */
#include "core/transmit_list_jobs.h"

#include "core/shared_state.h"

namespace tarvelo {

TransmitListJobs::TransmitListJobs() : m_schedule(kCapacity) {
    m_pending.reserve(kCapacity);
    m_applying.reserve(kCapacity);
}

void TransmitListJobs::set(TransmitSchedule::JobId id, const TransmitSchedule::Job& job) {
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(Change{Change::Kind::Set, id, job});
    }
    g_workerWake.notify();
}

void TransmitListJobs::remove(TransmitSchedule::JobId id) {
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(Change{Change::Kind::Remove, id, {}});
    }
    g_workerWake.notify();
}

void TransmitListJobs::clear() {
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(Change{Change::Kind::Clear, 0, {}});
    }
    g_workerWake.notify();
}

void TransmitListJobs::apply(std::uint32_t nowMs) {
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.empty()) {
            return;
        }
        // Swapping with the emptied m_applying hands every change over in O(1) and keeps the lock
        // short. The replay runs unlocked, so new changes can queue in the meantime.
        m_applying.swap(m_pending);
    }
    for (const Change& c : m_applying) {
        switch (c.kind) {
            case Change::Kind::Set:
                // A job set here is first due at nowMs, the moment it is applied.
                m_schedule.set(c.id, c.job, nowMs);
                break;
            case Change::Kind::Remove:
                m_schedule.remove(c.id);
                break;
            case Change::Kind::Clear:
                // Removes every id the schedule has room for, one by one.
                for (TransmitSchedule::JobId id = 0; id < kCapacity; ++id) {
                    m_schedule.remove(id);
                }
                break;
        }
    }
    // Clearing keeps the vector's storage for the next swap.
    m_applying.clear();
}

}  // namespace tarvelo
