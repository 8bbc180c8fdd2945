/*
 * Implements the fan-out's single-producer, single-consumer rings and the copy-on-write list of
 * them. A ring's head and tail are ever-growing 64-bit counts masked into a power-of-two slot
 * array: the producer publishes a slot by releasing head, and the consumer frees one by releasing
 * tail. Subscribing or unsubscribing copies the current list under the change mutex, edits the
 * copy, recomputes the union of extras and swaps the pointer under the rings mutex. Publish copies
 * that pointer once per batch and pushes each frame into every ring it applies to.
 */
#include "core/bus/frame_fanout.h"

#include <algorithm>
#include <bit>

namespace tarvelo {

// Capacities below 2 become 2 and others round up to a power of two so that masking works; for
// example, 300 gives 512 slots and a mask of 511.
TraceRing::TraceRing(std::size_t capacity, std::uint32_t skipOrigin, std::uint8_t extras)
    : m_slots(
          std::make_unique<trace::TraceFrame[]>(std::bit_ceil(std::max<std::size_t>(capacity, 2)))),
      m_mask(std::bit_ceil(std::max<std::size_t>(capacity, 2)) - 1),
      m_skipOrigin(skipOrigin),
      m_extras(extras) {}

bool TraceRing::push(const trace::TraceFrame& frame) {
    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    const std::uint64_t tail = m_tail.load(std::memory_order_acquire);
    // The ring is full when head is mask+1 ahead of tail; the unsigned difference stays correct
    // because both counts only grow.
    if (head - tail > m_mask) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_slots[head & m_mask] = frame;
    // Releasing after the slot copy means a consumer that acquires head sees the whole frame.
    m_head.store(head + 1, std::memory_order_release);
    m_pushed.fetch_add(1, std::memory_order_relaxed);
    return true;
}

std::size_t TraceRing::pop(trace::TraceFrame* out, std::size_t max) {
    const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    const std::uint64_t head = m_head.load(std::memory_order_acquire);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(head - tail, max));
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = m_slots[(tail + i) & m_mask];
    }
    // Releasing here means the producer, acquiring tail, never overwrites slots that are still
    // being copied out.
    m_tail.store(tail + n, std::memory_order_release);
    return n;
}

std::size_t TraceRing::size() const {
    return static_cast<std::size_t>(m_head.load(std::memory_order_acquire) -
                                    m_tail.load(std::memory_order_acquire));
}

FrameFanout::FrameFanout() : m_rings(std::make_shared<const Rings>()) {}

std::shared_ptr<TraceRing> FrameFanout::subscribe(std::size_t capacity, std::uint32_t skipOrigin,
                                                  std::uint8_t extras) {
    auto ring = std::make_shared<TraceRing>(capacity, skipOrigin, extras);
    std::lock_guard lock(m_changeMutex);
    // Builds a fresh copy, because a list that a publishing worker still holds must never change.
    auto next = std::make_shared<Rings>(*rings());
    next->push_back(ring);
    noteExtras(*next);
    replaceRings(std::move(next));
    return ring;
}

void FrameFanout::unsubscribe(const std::shared_ptr<TraceRing>& ring) {
    std::lock_guard lock(m_changeMutex);
    auto next = std::make_shared<Rings>(*rings());
    next->erase(std::remove(next->begin(), next->end(), ring), next->end());
    noteExtras(*next);
    replaceRings(std::move(next));
}

std::shared_ptr<const FrameFanout::Rings> FrameFanout::rings() const {
    std::lock_guard lock(m_ringsMutex);
    return m_rings;
}

void FrameFanout::replaceRings(std::shared_ptr<const Rings> next) {
    {
        std::lock_guard lock(m_ringsMutex);
        m_rings.swap(next);
    }
    // `next` now holds the old list; if the worker still has it, the worker frees it.
}

// Recomputed from the whole new list, so removing the last ring that wanted an extra clears its
// bit.
void FrameFanout::noteExtras(const Rings& rings) {
    std::uint8_t extras = 0;
    for (const auto& ring : rings) {
        extras |= ring->extras();
    }
    m_extras.store(extras, std::memory_order_release);
}

void FrameFanout::publish(const trace::TraceFrame* frames, std::size_t count, std::uint32_t origin,
                          std::uint8_t extra) {
    const std::shared_ptr<const Rings> current = rings();
    for (const auto& ring : *current) {
        // A ring skips frames carrying its own nonzero origin and any extras kind it did not ask
        // for; plain frames (extra 0) go to every ring.
        if ((origin != 0 && ring->skipOrigin() == origin) ||
            (extra != 0 && (ring->extras() & extra) == 0)) {
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            ring->push(frames[i]);
        }
    }
}

bool FrameFanout::hasSubscribers() const {
    return !rings()->empty();
}

}  // namespace tarvelo
