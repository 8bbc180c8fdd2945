// A channel's timed transmission: the frame, the period and the sends still to make.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "can/vci.h"

namespace tarvelo {

struct TransmitJob {
    CanFrameRecord frame{};
    std::uint32_t periodMs = 0;  // least time between two sends
    // Sends still to make. Above 0 the job sends; 0 is no job; a negative count sends
    // nothing.
    std::int32_t remaining = 0;
};

// One channel's job, shared by the user-interface thread (arm, stop) and the bus
// worker (takes sends). Thread contract: the job is guarded by a mutex and only ever
// replaced as a whole, so the worker never sends a frame that mixes an old and a new
// entry; arm() and stop() wake the worker's wait.
class TransmitJobSlot {
  public:
    void arm(const TransmitJob& job);
    void stop();
    TransmitJob snapshot() const;
    std::int32_t remaining() const;

    // Worker: when the job has sends left and `nowMs` is at least the period after
    // `lastSendMs`, takes one send (remaining - 1, `frame` filled) and reports it due.
    struct Take {
        bool due = false;
        std::int32_t remainingAfter = 0;
    };
    Take takeSend(std::uint32_t nowMs, std::uint32_t lastSendMs, CanFrameRecord& frame);
    // Worker: milliseconds from `nowMs` until the next send is due (0: due now);
    // nothing while the job has no sends left.
    std::optional<std::uint32_t> msUntilDue(std::uint32_t nowMs, std::uint32_t lastSendMs) const;

  private:
    mutable std::mutex m_mutex;
    TransmitJob m_job;
};

}  // namespace tarvelo
