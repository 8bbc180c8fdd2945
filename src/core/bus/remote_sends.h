// Frames that network clients ask the bus worker to send: a bounded queue from the
// server's thread to the worker, which sends them on its transmit path like the
// panel's, so that they are logged and counted as sent frames.
//
// Thread contract: one producer (the server's thread) calls push(); one consumer (the
// bus worker) calls take(). Lock-free; the worker never waits for the producer. A
// full queue refuses the frame: the producer keeps it and stops reading that client
// until there is room, so a client that sends faster than the bus loses nothing.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "can/can_backend.h"

namespace tarvelo {

class RemoteSends {
  public:
    struct Entry {
        int channel = 0;
        CanFrame frame{};
        std::uint32_t origin = 0;  // who asked: the fan-out does not hand it back to them
    };
    static constexpr std::size_t kCapacity = 4096;
    // Sends the worker makes in one pass at most, so that receiving goes on between.
    static constexpr std::size_t kPerPass = 256;

    RemoteSends() : m_slots(std::make_unique<std::array<Entry, kCapacity>>()) {}

    // Producer: false when full.
    bool push(const Entry& entry) {
        const std::uint64_t head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) >= kCapacity) {
            return false;
        }
        (*m_slots)[head % kCapacity] = entry;
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

    bool empty() const {
        return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire);
    }

    // Consumer: hands up to kPerPass waiting entries to `send`, oldest first, until
    // `send` returns false: that entry stays first in the queue, to be handed over
    // again on a later pass (the adapter had no room for it). Returns how many were
    // taken.
    template <class Send>
    std::size_t take(Send&& send) {
        const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
        const std::uint64_t head = m_head.load(std::memory_order_acquire);
        const std::uint64_t n = std::min<std::uint64_t>(head - tail, kPerPass);
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!send((*m_slots)[(tail + i) % kCapacity])) {
                return static_cast<std::size_t>(i);
            }
            m_tail.store(tail + i + 1, std::memory_order_release);
        }
        return static_cast<std::size_t>(n);
    }

  private:
    std::unique_ptr<std::array<Entry, kCapacity>> m_slots;
    alignas(64) std::atomic<std::uint64_t> m_head{0};  // producer only
    alignas(64) std::atomic<std::uint64_t> m_tail{0};  // consumer only
};

}  // namespace tarvelo
