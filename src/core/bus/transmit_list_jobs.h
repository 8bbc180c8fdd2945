// The transmit list's jobs as the bus worker runs them, beside the panel's two jobs.
//
// Thread contract: set(), remove() and clear() may be called from any thread; they
// queue the change under a mutex and wake the worker. The worker alone calls apply()
// at the start of a pass: it swaps the queue out under the same mutex, briefly, and
// applies it to the worker's schedule. Sending allocates nothing: the queue's storage
// is kept between passes.
#pragma once

#include <mutex>
#include <vector>

#include "core/bus/transmit_schedule.h"

namespace tarvelo {

class TransmitListJobs {
  public:
    static constexpr std::size_t kCapacity = 256;

    TransmitListJobs();

    // Starts (or replaces) job `id`; its first send is due at once.
    void set(TransmitSchedule::JobId id, const TransmitSchedule::Job& job);
    void remove(TransmitSchedule::JobId id);
    void clear();

    // Worker only: the queued changes onto `schedule`, where this list's job `id` is
    // `firstId + id`.
    void apply(std::int64_t nowUs, TransmitSchedule& schedule, TransmitSchedule::JobId firstId);

  private:
    struct Change {
        enum class Kind { Set, Remove, Clear } kind;
        TransmitSchedule::JobId id;
        TransmitSchedule::Job job;
    };
    void queue(const Change& change);

    std::mutex m_mutex;
    std::vector<Change> m_pending;   // guarded by m_mutex
    std::vector<Change> m_applying;  // worker only
};

}  // namespace tarvelo
