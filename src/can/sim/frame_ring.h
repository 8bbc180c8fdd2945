// A bounded queue of frames that drops the oldest on overflow. Its room grows with use
// up to the capacity (a quiet channel keeps little), and never shrinks. Not
// thread-safe: the simulated adapter holds its lock around it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "can/can_backend.h"

namespace tarvelo {

// A frame waiting for the host: its time is nanoseconds since the device opened, and
// `timeFlag` says whether it has one (a frame injected by a test may have none).
struct SimFrame {
    CanFrame frame;
    std::uint8_t timeFlag = 0;
};

class FrameRing {
  public:
    explicit FrameRing(std::size_t capacity) : m_capacity(capacity) {}

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uint64_t dropped() const { return m_dropped; }

    void clear() {
        m_head = 0;
        m_size = 0;
    }

    void push(const SimFrame& frame) {
        if (m_capacity == 0) {
            ++m_dropped;
            return;
        }
        if (m_size == m_slots.size() && m_slots.size() < m_capacity) {
            grow();
        }
        const std::size_t capacity = m_slots.size();
        if (m_size == capacity) {
            m_head = m_head + 1 == capacity ? 0 : m_head + 1;
            --m_size;
            ++m_dropped;
        }
        std::size_t at = m_head + m_size;
        if (at >= capacity) {
            at -= capacity;
        }
        m_slots[at] = frame;
        ++m_size;
    }

    // Moves up to `count` of the oldest frames into `out`; returns how many.
    template <class Out>
    std::size_t pop(Out&& out, std::size_t count) {
        const std::size_t n = std::min(count, m_size);
        const std::size_t capacity = m_slots.size();
        for (std::size_t i = 0; i < n; ++i) {
            out(i, m_slots[m_head]);
            m_head = m_head + 1 == capacity ? 0 : m_head + 1;
        }
        m_size -= n;
        return n;
    }

  private:
    // Doubles the room (at least 64, at most the capacity), the frames in order from 0.
    void grow() {
        const std::size_t room =
            std::min(m_capacity, std::max<std::size_t>(64, m_slots.size() * 2));
        std::vector<SimFrame> moved(room);
        for (std::size_t i = 0; i < m_size; ++i) {
            moved[i] = m_slots[(m_head + i) % m_slots.size()];
        }
        m_slots = std::move(moved);
        m_head = 0;
    }

    std::size_t m_capacity;
    std::vector<SimFrame> m_slots;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
    std::uint64_t m_dropped = 0;
};

}  // namespace tarvelo
