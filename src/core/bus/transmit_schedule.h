// A schedule of due times for any number of transmit jobs (the panel's two jobs, the
// transmit list's rows, and later replay): the job due first in O(1), each send
// rescheduled in O(log n), nothing allocated after construction.
//
// Times are microseconds of the worker's clock (TickClock::nowUs), so that a job is
// due at its exact time, not at the next millisecond. A job ends when its sends are
// used up.
//  - A job that keeps its phase (the list's rows) is next due one period after its
//    last due time; one that falls behind (a late wake-up) sends once and then goes
//    on one period from now: it never catches up in a burst.
//  - A job whose period is the least time between two sends (the panel's) is next
//    due one period after the start of the millisecond tick it was sent in.
//  - A job with period 0 sends once per run of the schedule, until its sends are used.
//
// Thread contract: one owner thread (the bus worker); none of it is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "can/can_backend.h"
#include "core/bus/tick_clock.h"

namespace tarvelo {

class TransmitSchedule {
  public:
    using JobId = std::uint32_t;
    static constexpr std::int32_t kUntilStopped = -1;

    struct Job {
        int channel = 0;
        CanFrame frame{};
        std::int64_t periodUs = 0;
        std::int32_t remaining = 1;  // sends still to make; kUntilStopped for ever
        bool keepPhase = true;       // false: the period counts from each send
    };

    // Room for `capacity` jobs, ids 0 .. capacity-1.
    explicit TransmitSchedule(std::size_t capacity);

    // Schedules `job` under `id` (replacing what the id had), first due at `dueUs`.
    // False for an id beyond the capacity or a job with nothing to send.
    bool set(JobId id, const Job& job, std::int64_t dueUs);
    void remove(JobId id);
    bool contains(JobId id) const;
    std::size_t size() const { return m_heap.size(); }

    // When the first job is due; nothing without jobs.
    std::optional<std::int64_t> nextDue() const;

    // Hands every job due at `nowUs` to send(id, job), earliest first (equal due times
    // by id), each at most once, and reschedules or ends it; `send` must not change the
    // schedule. Returns how many sends were made.
    template <class Send>
    std::size_t runDue(std::int64_t nowUs, Send&& send) {
        std::size_t sent = 0;
        while (!m_heap.empty() && m_heap.front().dueUs <= nowUs) {
            Entry& e = m_heap.front();
            send(e.id, static_cast<const Job&>(e.job));
            ++sent;
            if (e.job.remaining > 0) {
                --e.job.remaining;
            }
            if (e.job.remaining == 0) {
                removeAt(0);
            } else if (e.job.periodUs <= 0) {
                // Due again at once, but in the next run: set aside until this one ends.
                m_again.push_back(e);
                removeAt(0);
            } else {
                e.dueUs = followingDue(e, nowUs);
                siftDown(0);
            }
        }
        for (const Entry& e : m_again) {
            insert(Entry{nowUs, e.id, e.job});
        }
        m_again.clear();
        return sent;
    }

  private:
    struct Entry {
        std::int64_t dueUs;
        JobId id;
        Job job;
    };
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

    static std::int64_t followingDue(const Entry& e, std::int64_t nowUs) {
        if (!e.job.keepPhase) {
            return TickClock::tickStartUs(nowUs) + e.job.periodUs;
        }
        // Keep the phase, unless that would be in the past: then one period on.
        const std::int64_t next = e.dueUs + e.job.periodUs;
        return next > nowUs ? next : nowUs + e.job.periodUs;
    }
    void insert(const Entry& e);
    bool before(std::size_t a, std::size_t b) const;
    void swapEntries(std::size_t a, std::size_t b);
    void siftUp(std::size_t i);
    void siftDown(std::size_t i);
    void removeAt(std::size_t i);

    std::vector<Entry> m_heap;              // capacity reserved up front
    std::vector<std::uint32_t> m_position;  // id -> heap index, or kAbsent
    std::vector<Entry> m_again;             // period-0 jobs during a run; reserved too
};

}  // namespace tarvelo
