// The clock that stamped the frames, seen from the wall clock. Live views age rows and
// zero rates by "now"; frames carry their adapter's times, which are the PC's for most
// adapters but may run on a clock of their own (hardware stamps not on the epoch, a
// bus time that lags). Compared with the wall clock, such frames would read as old the
// moment they arrive: 0 frames/s while the counts rise.
//
// The estimate is the smallest wall-minus-frame difference seen at arrival over about
// five seconds of wall time (the least delayed frame's). A difference under a second is
// taken as delivery delay on one clock, not as another clock: then now is the wall
// clock, and a frame's age includes its delay as it should.
#pragma once

#include <cstdint>
#include <limits>

namespace tarvelo::analysis {

class FrameClock {
  public:
    // A frame stamped `frameNs` arrived at the wall clock's `wallNs`.
    void arrived(std::int64_t frameNs, std::int64_t wallNs) {
        const std::int64_t lag = wallNs - frameNs;
        if (!m_known) {
            m_known = true;
            m_lag = m_windowMin = lag;
            m_windowStartNs = wallNs;
            return;
        }
        m_windowMin = lag < m_windowMin ? lag : m_windowMin;
        m_lag = lag < m_lag ? lag : m_lag;
        // A window's end: its least delayed frame gives the estimate (so a clock that
        // steps forward is followed within a window).
        if (wallNs - m_windowStartNs >= kWindowNs) {
            m_lag = m_windowMin;
            m_windowMin = std::numeric_limits<std::int64_t>::max();
            m_windowStartNs = wallNs;
        }
    }
    // The wall clock's `wallNs` on the frames' clock.
    std::int64_t now(std::int64_t wallNs) const {
        const bool otherClock = m_known && (m_lag > kSameClockNs || m_lag < -kSameClockNs);
        return otherClock ? wallNs - m_lag : wallNs;
    }
    void reset() { *this = FrameClock{}; }

    static constexpr std::int64_t kSameClockNs = 1'000'000'000;
    static constexpr std::int64_t kWindowNs = 5'000'000'000;

  private:
    bool m_known = false;
    std::int64_t m_lag = 0;
    std::int64_t m_windowMin = 0;
    std::int64_t m_windowStartNs = 0;
};

}  // namespace tarvelo::analysis
