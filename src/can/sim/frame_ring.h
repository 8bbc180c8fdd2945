// A fixed-capacity queue of frames that drops the oldest on overflow; allocates only
// when constructed. Not thread-safe: the simulated adapter holds its lock around it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "can/vci.h"

namespace tarvelo {

class FrameRing {
  public:
    explicit FrameRing(std::size_t capacity) : m_slots(capacity) {}

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uint64_t dropped() const { return m_dropped; }

    void clear() {
        m_head = 0;
        m_size = 0;
    }

    void push(const CanFrameRecord& frame) {
        const std::size_t capacity = m_slots.size();
        if (capacity == 0) {
            ++m_dropped;
            return;
        }
        if (m_size == capacity) {
            m_head = (m_head + 1) % capacity;
            --m_size;
            ++m_dropped;
        }
        m_slots[(m_head + m_size) % capacity] = frame;
        ++m_size;
    }

    // Moves up to `count` of the oldest frames into `out`; returns how many.
    std::size_t pop(CanFrameRecord* out, std::size_t count) {
        const std::size_t n = std::min(count, m_size);
        const std::size_t capacity = m_slots.size();
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = m_slots[m_head];
            m_head = (m_head + 1) % capacity;
        }
        m_size -= n;
        return n;
    }

  private:
    std::vector<CanFrameRecord> m_slots;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
    std::uint64_t m_dropped = 0;
};

}  // namespace tarvelo
