// A schedule of due times for any number of transmit jobs (the transmit list's rows,
// and later the panel's two jobs and replay): the job due first in O(1), each send
// rescheduled in O(log n), nothing allocated after construction.
//
// Times are the millisecond tick (unsigned 32-bit, compared as differences, so the
// wrap after 49.7 days is harmless). A periodic job keeps its phase: its next send is
// due one period after the last due time. A job that falls behind (a late wake-up)
// sends once and then goes on one period from now: it never catches up in a burst.
//
// Thread contract: one owner thread (the bus worker); none of it is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "can/vci.h"

namespace tarvelo {

class TransmitSchedule {
  public:
    using JobId = std::uint32_t;
    static constexpr std::int32_t kUntilStopped = -1;

    struct Job {
        int channel = 0;
        CanFrameRecord frame{};
        std::uint32_t periodMs = 0;  // 0: a one-shot
        std::int32_t remaining = 1;  // sends still to make; kUntilStopped for ever
    };

    // Room for `capacity` jobs, ids 0 .. capacity-1.
    explicit TransmitSchedule(std::size_t capacity);

    // Schedules `job` under `id` (replacing what the id had), first due at `dueMs`.
    // False for an id beyond the capacity or a job with nothing to send.
    bool set(JobId id, const Job& job, std::uint32_t dueMs);
    void remove(JobId id);
    bool contains(JobId id) const;
    std::size_t size() const { return m_heap.size(); }

    // When the first job is due; nothing without jobs.
    std::optional<std::uint32_t> nextDue() const;

    // Hands every job due at `nowMs` to send(channel, frame), earliest first, and
    // reschedules or ends it; `send` must not change the schedule. Returns how many
    // sends were made.
    template <class Send>
    std::size_t runDue(std::uint32_t nowMs, Send&& send) {
        std::size_t sent = 0;
        while (!m_heap.empty() && ahead(m_heap.front().dueMs, nowMs) <= 0) {
            Entry& e = m_heap.front();
            send(e.job.channel, e.job.frame);
            ++sent;
            if (e.job.remaining > 0) {
                --e.job.remaining;
            }
            if (e.job.remaining == 0 || e.job.periodMs == 0) {
                removeAt(0);
                continue;
            }
            // Keep the phase, unless that would be in the past: then one period on.
            const std::uint32_t next = e.dueMs + e.job.periodMs;
            e.dueMs = ahead(next, nowMs) > 0 ? next : nowMs + e.job.periodMs;
            siftDown(0);
        }
        return sent;
    }

  private:
    struct Entry {
        std::uint32_t dueMs;
        JobId id;
        Job job;
    };
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

    // How far `dueMs` lies after `nowMs` (negative: overdue).
    static std::int32_t ahead(std::uint32_t dueMs, std::uint32_t nowMs) {
        return static_cast<std::int32_t>(dueMs - nowMs);
    }
    bool before(std::size_t a, std::size_t b) const;
    void swapEntries(std::size_t a, std::size_t b);
    void siftUp(std::size_t i);
    void siftDown(std::size_t i);
    void removeAt(std::size_t i);

    std::vector<Entry> m_heap;              // capacity reserved up front
    std::vector<std::uint32_t> m_position;  // id -> heap index, or kAbsent
};

}  // namespace tarvelo
