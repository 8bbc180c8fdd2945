// The millisecond tick that paces timed transmissions and measures elapsed time.
// Unsigned 32-bit: differences are taken modulo 2^32, so the wrap after 49.7 days is
// harmless.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvelo {

class TickClock {
  public:
    virtual ~TickClock() = default;
    virtual std::uint32_t nowMs() const = 0;
};

// Milliseconds of the monotonic clock: never jumps with the wall clock.
class SteadyTickClock final : public TickClock {
  public:
    std::uint32_t nowMs() const override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<std::uint32_t>(ms.count());
    }
};

}  // namespace tarvelo
