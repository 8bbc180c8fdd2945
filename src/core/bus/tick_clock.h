// The clocks that pace timed transmissions and measure elapsed time.
//  - The millisecond tick (unsigned 32-bit: differences are taken modulo 2^32, so the
//    wrap after 49.7 days is harmless): the panel's jobs and the elapsed time count in
//    it.
//  - Microseconds of the same clock (signed 64-bit, never wraps): the transmit list
//    and replay are due at exact times on it. The tick is its whole milliseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvelo {

class TickClock {
  public:
    virtual ~TickClock() = default;
    virtual std::uint32_t nowMs() const = 0;
    // Microseconds; a clock that counts only milliseconds gives whole ones.
    virtual std::int64_t nowUs() const { return std::int64_t{nowMs()} * 1000; }
    // The tick during microsecond `us` of this clock.
    static std::uint32_t tickOf(std::int64_t us) { return static_cast<std::uint32_t>(floorMs(us)); }
    // The first microsecond of the millisecond that holds `us`.
    static std::int64_t tickStartUs(std::int64_t us) { return floorMs(us) * 1000; }
    // The moment on the steady clock at which this clock reaches microsecond `us`:
    // what a waiter sleeps until.
    virtual std::chrono::steady_clock::time_point timeOfUs(std::int64_t us) const {
        return std::chrono::steady_clock::now() + std::chrono::microseconds(us - nowUs());
    }
    // The same for tick `tick` (taken as at most 2^31 ms away, either way).
    std::chrono::steady_clock::time_point timeOfTick(std::uint32_t tick) const {
        const std::int64_t now = nowUs();
        const auto ahead = static_cast<std::int32_t>(tick - tickOf(now));
        return timeOfUs(tickStartUs(now) + std::int64_t{ahead} * 1000);
    }

  private:
    static std::int64_t floorMs(std::int64_t us) { return us >= 0 ? us / 1000 : (us - 999) / 1000; }
};

// The monotonic clock: never jumps with the wall clock. Its microseconds are the
// steady clock's own, so that a due time is exactly the moment a waiter sleeps until.
class SteadyTickClock final : public TickClock {
  public:
    std::uint32_t nowMs() const override { return tickOf(nowUs()); }
    std::int64_t nowUs() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::chrono::steady_clock::time_point timeOfUs(std::int64_t us) const override {
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
    }
};

}  // namespace tarvelo
