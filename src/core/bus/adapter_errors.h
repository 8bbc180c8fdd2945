// The adapter's error reports as error frames, for the rings that take them (the live
// capture): what a channel's health snapshot adds to the one before, one frame per
// error counted (at most kMaxPerKind of a kind per snapshot), one per bus-off and one
// per change of the controller's state. Their time is when the worker learned of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "can/bus_health.h"
#include "trace/trace_frame.h"

namespace tarvelo {

class AdapterErrorFrames {
  public:
    static constexpr std::uint64_t kMaxPerKind = 256;

    // The frames `health` (channel `channel`'s snapshot now) adds, appended to `out`.
    // The first snapshot, and one after the counts went back (a device opened again),
    // is where counting starts: it adds none.
    void take(int channel, const BusHealth& health, std::int64_t timeNs,
              std::vector<trace::TraceFrame>& out);
    // Counting starts again at the next snapshot.
    void forget() { m_seen = {}; }

  private:
    std::array<std::optional<BusHealth>, 2> m_seen;
};

}  // namespace tarvelo
