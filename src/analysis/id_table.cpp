/*
 * Keeps statistics per (channel, identifier, format) in a vector of entries in first-seen order.
 * Entries are found through an open-addressing table with linear probing, whose slots hold the
 * entry index plus one and whose parallel key array confirms a match. add finds or creates the
 * entry, records the gap since the last frame into a ring, marks changed bytes, and closes a
 * one-second rate window. snapshot copies the rows and derives cycle min, mean and max and the
 * idle age against the caller's now.
 */
#include "analysis/id_table.h"

#include <algorithm>
#include <limits>

namespace tarvelo::analysis {

namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

// Folds the high bits into the low ones that the power-of-two mask keeps, so the channel and
// format bits above bit 31 affect the slot.
std::size_t hashOf(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
}

}  // namespace

IdTable::IdTable() {
    clear();
}

void IdTable::clear() {
    m_entries.clear();
    m_entries.reserve(1024);
    // A power-of-two slot count, so a mask can replace a modulo.
    m_slots.assign(4096, 0);
    m_slotKeys.assign(4096, 0);
}

// The key is rebuilt from each row exactly as keyOf builds it. Keys are unique, so reinsertion
// only needs an empty slot.
void IdTable::grow() {
    const std::size_t size = m_slots.size() * 2;
    m_slots.assign(size, 0);
    m_slotKeys.assign(size, 0);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const IdRow& r = m_entries[i].row;
        const std::uint64_t key =
            (std::uint64_t{r.channel} << 32) | (r.extended ? 1ULL << 31 : 0) | r.id;
        std::size_t s = hashOf(key) & (size - 1);
        while (m_slots[s] != 0) {
            s = (s + 1) & (size - 1);
        }
        m_slots[s] = static_cast<std::uint32_t>(i + 1);
        m_slotKeys[s] = key;
    }
}

std::size_t IdTable::findOrInsert(std::uint64_t key, const trace::TraceFrame& f) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t s = hashOf(key) & mask;
    // This ends because the table is kept at most half full, so an empty slot always exists.
    while (m_slots[s] != 0) {
        if (m_slotKeys[s] == key) {
            return m_slots[s] - 1;
        }
        s = (s + 1) & mask;
    }
    // New: the table stays at most half full.
    if ((m_entries.size() + 1) * 2 > m_slots.size()) {
        // With 4096 slots the 2048th entry still fits, but the 2049th doubles the table to 8192.
        // The recursion probes again, because slot s is stale after the rehash.
        grow();
        return findOrInsert(key, f);
    }
    Entry e;
    e.row.channel = f.channel;
    e.row.id = f.id;
    e.row.extended = f.has(trace::kExtended);
    e.row.last = f;
    e.secondStartNs = f.timeNs;
    m_entries.push_back(e);
    m_slots[s] = static_cast<std::uint32_t>(m_entries.size());
    m_slotKeys[s] = key;
    return m_entries.size() - 1;
}

void IdTable::add(const trace::TraceFrame& f) {
    Entry& e = m_entries[findOrInsert(keyOf(f), f)];
    IdRow& r = e.row;
    if (r.count > 0) {
        // A negative gap from time going backwards counts as 0; gaps saturate at the uint32
        // maximum in microseconds.
        const std::int64_t gap = std::max<std::int64_t>(f.timeNs - r.lastSeenNs, 0);
        e.intervalsUs[e.next] = static_cast<std::uint32_t>(
            std::min<std::int64_t>(gap / 1000, std::numeric_limits<std::uint32_t>::max()));
        e.next = (e.next + 1) % kWindow;
        e.intervals = std::min(e.intervals + 1, kWindow);
        r.cycleLastMs = static_cast<double>(gap) / 1e6;
        // Bytes that differ from the frame before, also by a change of length.
        const std::size_t n = std::max(f.length, r.last.length);
        for (std::size_t i = 0; i < n && i < 64; ++i) {
            // Bytes present in only one of the two frames count as changed.
            if (f.data[i] != r.last.data[i] || i >= f.length || i >= r.last.length) {
                r.byteChangedNs[i] = f.timeNs;
            }
        }
    }
    // The rate over whole seconds of the frames' own time.
    if (f.timeNs - e.secondStartNs >= kSecondNs) {
        // Example: 150 frames in a window closed at 1.5 s give 100 frames/s. The window restarts
        // at this frame, which counts in the new one.
        const double seconds = static_cast<double>(f.timeNs - e.secondStartNs) / 1e9;
        r.framesPerSecond = static_cast<double>(e.secondCount) / seconds;
        e.secondStartNs = f.timeNs;
        e.secondCount = 0;
    }
    ++e.secondCount;
    ++r.count;
    r.last = f;
    r.lastSeenNs = f.timeNs;
}

void IdTable::snapshot(std::int64_t nowNs, std::vector<IdRow>& out) const {
    out.resize(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        IdRow& r = out[i];
        r = e.row;
        if (e.intervals > 0) {
            std::uint32_t lo = std::numeric_limits<std::uint32_t>::max();
            std::uint32_t hi = 0;
            std::uint64_t sum = 0;
            // Indices 0 to intervals-1 are exactly the filled slots, both before and after the
            // ring wraps; order does not matter for min, max or sum.
            for (std::size_t k = 0; k < e.intervals; ++k) {
                lo = std::min(lo, e.intervalsUs[k]);
                hi = std::max(hi, e.intervalsUs[k]);
                sum += e.intervalsUs[k];
            }
            r.cycleMinMs = lo / 1000.0;
            r.cycleMaxMs = hi / 1000.0;
            r.cycleMeanMs = static_cast<double>(sum) / static_cast<double>(e.intervals) / 1000.0;
        }
        // An integer division, so truncated to whole milliseconds; a now before the last frame
        // gives 0.
        r.sinceLastMs = std::max<std::int64_t>(nowNs - r.lastSeenNs, 0) / 1'000'000;
        // Zeroed only in the copy; the entry keeps its last rate.
        if (nowNs - r.lastSeenNs >= 2 * kSecondNs) {
            r.framesPerSecond = 0;
        }
    }
}

}  // namespace tarvelo::analysis
