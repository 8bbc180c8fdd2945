/*
 * Collects transmit-list changes from any thread into a pending queue. The worker swaps that queue
 * out and replays the changes in order onto its own schedule, offsetting each list id by firstId.
 */
#include "core/bus/transmit_list_jobs.h"

#include "core/bus/shared_state.h"

namespace tarvelo {

TransmitListJobs::TransmitListJobs() {
    // Room for one change per id plus a Clear in front of them, so a push never reallocates.
    m_pending.reserve(kCapacity + 1);
    m_applying.reserve(kCapacity + 1);
}

void TransmitListJobs::queue(const Change& change) {
    {
        std::lock_guard lock(m_mutex);
        // Only the last change of each job counts, and a clear undoes all before it:
        // the queue stays within one change per job while the worker is not running.
        if (change.kind == Change::Kind::Clear) {
            m_pending.clear();
        } else {
            std::erase_if(m_pending, [&](const Change& c) {
                return c.kind != Change::Kind::Clear && c.id == change.id;
            });
        }
        m_pending.push_back(change);
    }
    g_workerWake.notify();
}

void TransmitListJobs::set(TransmitSchedule::JobId id, const TransmitSchedule::Job& job) {
    // Ids at or beyond kCapacity are ignored, with no error.
    if (id < kCapacity) {
        queue(Change{Change::Kind::Set, id, job});
    }
}

void TransmitListJobs::remove(TransmitSchedule::JobId id) {
    if (id < kCapacity) {
        queue(Change{Change::Kind::Remove, id, {}});
    }
}

void TransmitListJobs::clear() {
    queue(Change{Change::Kind::Clear, 0, {}});
}

void TransmitListJobs::apply(std::int64_t nowUs, TransmitSchedule& schedule,
                             TransmitSchedule::JobId firstId) {
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.empty()) {
            return;
        }
        // The swap keeps both buffers' storage. The lock is held only for the swap, not while the
        // schedule changes.
        m_applying.swap(m_pending);
    }
    for (const Change& c : m_applying) {
        switch (c.kind) {
            case Change::Kind::Set:
                schedule.set(firstId + c.id, c.job, nowUs);
                break;
            case Change::Kind::Remove:
                schedule.remove(firstId + c.id);
                break;
            case Change::Kind::Clear:
                // A Clear removes every id this list may use, whether or not it was set, since its
                // ids start at firstId in a schedule shared with other jobs.
                for (TransmitSchedule::JobId id = 0; id < kCapacity; ++id) {
                    schedule.remove(firstId + id);
                }
                break;
        }
    }
    m_applying.clear();
}

}  // namespace tarvelo
