// Puts frames that arrive nearly in time order into time order: the bus worker reads
// one channel, then the other, so a frame of CAN2 may reach a subscriber after a later
// frame of CAN1. Frames are held for a window and handed on oldest first once the
// window has passed them.
//
// One thread uses an instance (the recorder's writer). Memory is bounded: beyond
// `maxHeld` frames the oldest go on at once, whatever their age.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "trace/trace_frame.h"

namespace tarvelo {

class TimeOrder {
  public:
    TimeOrder(std::int64_t windowNs, std::size_t maxHeld)
        : m_windowNs(windowNs), m_maxHeld(maxHeld) {}

    // Takes frames in the order they arrived. A frame older than one already handed on
    // came later than the window allows: it is not dropped but handed on next, out of
    // order, and counted.
    void add(const trace::TraceFrame* frames, std::size_t count);
    // Appends to `out`, oldest first, the frames the window has passed at `nowNs` (the
    // frames' own clock; the newest frame seen counts as now when it is ahead).
    void release(std::int64_t nowNs, std::vector<trace::TraceFrame>& out);
    // Appends every frame held, oldest first (at the end of a recording).
    void releaseAll(std::vector<trace::TraceFrame>& out);

    std::size_t held() const { return m_held.size(); }
    std::uint64_t late() const { return m_late; }

  private:
    void handOn(std::vector<trace::TraceFrame>& out);

    std::int64_t m_windowNs;
    std::size_t m_maxHeld;
    std::deque<trace::TraceFrame> m_held;  // in time order
    std::int64_t m_newestNs = std::numeric_limits<std::int64_t>::min();
    std::int64_t m_handedNs = std::numeric_limits<std::int64_t>::min();  // newest handed on
    std::uint64_t m_late = 0;
};

}  // namespace tarvelo
