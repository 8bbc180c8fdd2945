#include "core/bus/frame_log.h"

#include <cstring>
#include <thread>

namespace tarvelo {

namespace {

static_assert(sizeof(CanFrameRecord) % 4 == 0);

}  // namespace

FrameLog::FrameLog(std::atomic<std::int32_t>& rowCount)
    : m_rowCount(rowCount), m_slots(std::make_unique<Slot[]>(kCapacity)) {}

void FrameLog::store(std::int32_t index, const LogEntry& entry) {
    std::array<std::uint32_t, kWords> words{};
    std::memcpy(words.data(), &entry.frame, sizeof entry.frame);
    const auto time = static_cast<std::uint64_t>(entry.timeNs);
    words[kWords - 3] = static_cast<std::uint32_t>(time);
    words[kWords - 2] = static_cast<std::uint32_t>(time >> 32);
    words[kWords - 1] = entry.channel | (static_cast<std::uint32_t>(entry.direction) << 8);

    Slot& slot = m_slots[static_cast<std::size_t>(index)];
    const std::uint32_t seq = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(seq + 1, std::memory_order_relaxed);
    // Release stores keep the odd sequence ahead of every payload word, for a reader
    // that acquires any of them (no fences: ThreadSanitizer does not model them).
    for (std::size_t i = 0; i < kWords; ++i) {
        slot.words[i].store(words[i], std::memory_order_release);
    }
    slot.sequence.store(seq + 2, std::memory_order_release);
}

std::int32_t FrameLog::append(const LogEntry& entry) {
    std::int32_t current = m_rowCount.load(std::memory_order_relaxed);
    for (;;) {
        const std::int32_t index = (current < 0 || current >= kCapacity) ? 0 : current;
        store(index, entry);
        // Publishes the row; fails only when the user-interface thread reset the count
        // meanwhile, and then the frame goes to the row the reset made next.
        if (m_rowCount.compare_exchange_weak(current, index + 1, std::memory_order_release,
                                             std::memory_order_relaxed)) {
            return index;
        }
    }
}

LogEntry FrameLog::read(std::int32_t index) const {
    const Slot& slot = m_slots[static_cast<std::size_t>(index)];
    std::array<std::uint32_t, kWords> words{};
    for (;;) {
        const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        for (std::size_t i = 0; i < kWords; ++i) {
            words[i] = slot.words[i].load(std::memory_order_acquire);
        }
        if (slot.sequence.load(std::memory_order_relaxed) == before) {
            break;
        }
    }
    LogEntry entry;
    std::memcpy(&entry.frame, words.data(), sizeof entry.frame);
    entry.channel = static_cast<std::uint8_t>(words[kWords - 1] & 0xFF);
    entry.direction = static_cast<Direction>((words[kWords - 1] >> 8) & 0xFF);
    entry.timeNs = static_cast<std::int64_t>(std::uint64_t{words[kWords - 3]} |
                                             std::uint64_t{words[kWords - 2]} << 32);
    return entry;
}

std::size_t FrameLog::memoryBytes() {
    return sizeof(FrameLog) + sizeof(Slot) * kCapacity;
}

std::int32_t FrameLog::wrapIfAbove(std::int32_t limit, std::int32_t* wrappedFrom) {
    std::int32_t n = m_rowCount.load(std::memory_order_acquire);
    if (wrappedFrom) {
        *wrappedFrom = 0;
    }
    while (n > limit) {
        if (m_rowCount.compare_exchange_weak(n, 0, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            if (wrappedFrom) {
                *wrappedFrom = n;
            }
            return 0;
        }
    }
    return n;
}

}  // namespace tarvelo
