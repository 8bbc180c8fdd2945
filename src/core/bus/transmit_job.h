// A channel's timed transmission: the frame, the period and the sends still to make.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "can/can_backend.h"

namespace tarvelo {

struct TransmitJob {
    CanFrame frame{};
    std::uint32_t periodMs = 0;  // least time between two sends
    // Sends still to make. Above 0 the job sends; 0 is no job; a negative count sends
    // nothing.
    std::int32_t remaining = 0;
};

// One channel's job, shared by the user-interface thread (arm, stop) and the bus
// worker, which runs it on its schedule. Thread contract: the job is guarded by a
// mutex and only ever replaced as a whole, each time under a new generation number, so
// the worker never sends a frame that mixes an old and a new entry; arm() and stop()
// wake the worker's wait.
class TransmitJobSlot {
  public:
    void arm(const TransmitJob& job);
    void stop();
    TransmitJob snapshot() const;
    std::int32_t remaining() const;

    // Worker: the generation, cheap enough to read every pass.
    std::uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }
    // Worker: the job with its generation, read together.
    struct Versioned {
        TransmitJob job;
        std::uint64_t generation = 0;
    };
    Versioned versioned() const;
    // Worker: takes one send of the job of `generation`. Nothing when the job was
    // replaced or stopped since, or has no sends left; otherwise the sends left after it.
    std::optional<std::int32_t> takeSend(std::uint64_t generation);

  private:
    mutable std::mutex m_mutex;
    TransmitJob m_job;                           // guarded by m_mutex
    std::atomic<std::uint64_t> m_generation{0};  // written under m_mutex
};

}  // namespace tarvelo
