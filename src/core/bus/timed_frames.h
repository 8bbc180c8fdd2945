// Frames that fall due at times of their own, such as a replay: the bus worker asks
// when the next one is due, sleeps no longer than that, and takes those due onto its
// transmit path as it does its own jobs. Worker thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "can/can_backend.h"

namespace tarvelo {

class TimedFrames {
  public:
    class Sender {
      public:
        virtual void send(int channel, const CanFrame& record) = 0;

      protected:
        ~Sender() = default;
    };

    virtual ~TimedFrames() = default;
    // The microsecond (of the worker's clock) at which the next frame is due; nothing
    // when none waits.
    virtual std::optional<std::int64_t> nextDue(std::int64_t nowUs) = 0;
    // Hands every frame due at `nowUs` to `sender`, in order.
    virtual void takeDue(std::int64_t nowUs, Sender& sender) = 0;
};

}  // namespace tarvelo
