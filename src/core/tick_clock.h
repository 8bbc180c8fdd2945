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
    // The moment on the steady clock at which the tick count reaches `tick` (taken as
    // at most 2^31 ms away, either way): what a waiter sleeps until.
    virtual std::chrono::steady_clock::time_point timeOfTick(std::uint32_t tick) const {
        const auto ahead = static_cast<std::int32_t>(tick - nowMs());
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead);
    }
};

// Milliseconds of the monotonic clock: never jumps with the wall clock.
class SteadyTickClock final : public TickClock {
  public:
    std::uint32_t nowMs() const override {
        return static_cast<std::uint32_t>(msSinceEpoch(std::chrono::steady_clock::now()));
    }
    // Exactly the boundary at which the tick turns over, so that a 1 ms period keeps
    // its phase instead of drifting by the wake-up latency.
    std::chrono::steady_clock::time_point timeOfTick(std::uint32_t tick) const override {
        const std::int64_t now = msSinceEpoch(std::chrono::steady_clock::now());
        const auto ahead = static_cast<std::int32_t>(tick - static_cast<std::uint32_t>(now));
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now + ahead));
    }

  private:
    static std::int64_t msSinceEpoch(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    }
};

}  // namespace tarvelo
