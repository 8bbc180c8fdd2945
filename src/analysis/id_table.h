// One row per identifier: the traffic of each (channel, identifier, format) summed up as
// frames arrive, for the per-identifier view.
//
// Per row: the last frame, how many frames, the rate over the last whole second, the
// cycle time (last, and min, mean and max over the last kWindow intervals), when it was
// last seen, and when each data byte last changed (for highlighting changes).
//
// Times are the frames' own (nanoseconds since 1970); "now" is passed in by the caller,
// so tests drive everything with their own clock. Adding a frame of a known
// identifier allocates nothing; a new identifier may grow the table.
//
// Thread contract: not shared; one thread adds and takes snapshots.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "trace/trace_frame.h"

namespace tarvelo::analysis {

struct IdRow {
    std::uint8_t channel = 0;
    std::uint32_t id = 0;
    bool extended = false;
    trace::TraceFrame last;  // the last frame's flags, DLC, length and data
    std::uint64_t count = 0;
    double framesPerSecond = 0;  // over the last whole second; 0 once quiet for 2 s
    // Cycle time in ms: the last interval, and over the window; 0 until two frames.
    double cycleLastMs = 0;
    double cycleMinMs = 0;
    double cycleMeanMs = 0;
    double cycleMaxMs = 0;
    std::int64_t lastSeenNs = 0;
    std::int64_t sinceLastMs = 0;  // at the snapshot's "now"
    // When byte i last differed from the frame before (0: never).
    std::array<std::int64_t, 64> byteChangedNs{};
};

class IdTable {
  public:
    static constexpr std::size_t kWindow = 64;

    IdTable();

    void add(const trace::TraceFrame& frame);
    void clear();
    std::size_t size() const { return m_entries.size(); }

    // Every row, in the order identifiers first appeared, figures as of `nowNs`, into
    // `out` (replaced; its storage is reused).
    void snapshot(std::int64_t nowNs, std::vector<IdRow>& out) const;

  private:
    struct Entry {
        IdRow row;
        std::array<std::uint32_t, kWindow> intervalsUs{};  // ring
        std::size_t intervals = 0;                         // how many in the ring
        std::size_t next = 0;                              // where the next goes
        std::int64_t secondStartNs = 0;
        std::uint64_t secondCount = 0;
    };
    static std::uint64_t keyOf(const trace::TraceFrame& f) {
        return (std::uint64_t{f.channel} << 32) | (f.has(trace::kExtended) ? 1ULL << 31 : 0) | f.id;
    }
    std::size_t findOrInsert(std::uint64_t key, const trace::TraceFrame& f);
    void grow();

    std::vector<Entry> m_entries;
    // Open addressing: slot -> entry index + 1 (0: empty); the size a power of two.
    std::vector<std::uint32_t> m_slots;
    std::vector<std::uint64_t> m_slotKeys;
};

}  // namespace tarvelo::analysis
