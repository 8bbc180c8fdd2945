/*
 * Keeps CAN frames in a fixed array of rows. Each row is a sequence-locked set of seven atomic
 * 32-bit words, and rows longer than 8 bytes also use a side array of fourteen words per row that
 * is created on first need. append takes its row index from the shared count, store packs the
 * frame and writes it while the sequence is odd, and a compare-exchange then publishes the new
 * count. read reloads a row until it sees an even, unchanged sequence, then unpacks the same
 * layout. clear and wrapIfAbove reset the shared count to 0.
 */
#include "core/bus/frame_log.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tarvelo {

namespace {

// Received sets neither bit, so a received row reads back as Received in directionOf.
std::uint8_t directionFlags(Direction d) {
    switch (d) {
        case Direction::Sent:
            return trace::kTx;
        case Direction::SendFailed:
            return trace::kTx | trace::kSendFailed;
        case Direction::Received:
            break;
    }
    return 0;
}

// Without kTx the row is Received, whatever kSendFailed holds; with kTx, kSendFailed chooses
// SendFailed over Sent.
Direction directionOf(std::uint8_t flags) {
    if ((flags & trace::kTx) == 0) {
        return Direction::Received;
    }
    return (flags & trace::kSendFailed) != 0 ? Direction::SendFailed : Direction::Sent;
}

}  // namespace

FrameLog::FrameLog(std::atomic<std::int32_t>& rowCount)
    : m_rowCount(rowCount), m_slots(std::make_unique<Slot[]>(kCapacity)) {}

FrameLog::~FrameLog() = default;

// Only store calls this, and only the writer calls store, so the relaxed load sees the writer's
// own earlier store and the array is made once. The release store pairs with the acquire loads in
// read and memoryBytes.
FrameLog::FdWords* FrameLog::fdWords() {
    FdWords* fd = m_fd.load(std::memory_order_relaxed);
    if (!fd) {
        m_fdOwner = std::make_unique<FdWords[]>(kCapacity);
        fd = m_fdOwner.get();
        m_fd.store(fd, std::memory_order_release);
    }
    return fd;
}

void FrameLog::store(std::int32_t index, const CanFrame& f, std::uint8_t channel,
                     Direction direction, std::int64_t timeNs) {
    // The frame's own kTx and kSendFailed bits are cleared first, so the stored bits come from
    // `direction` alone.
    const auto flags = static_cast<std::uint8_t>((f.flags & ~(trace::kTx | trace::kSendFailed)) |
                                                 directionFlags(direction));
    // Capped at 64, the most the 8 inline bytes plus the FD words hold.
    const std::uint8_t length = std::min<std::uint8_t>(f.length, 64);
    std::array<std::uint32_t, kWords> words{};
    words[0] = f.id;
    // Bits 0-7 hold the channel, 8-15 the flags, 16-23 the length and 24-31 the DLC: channel 1,
    // flags 0, length 12 and DLC 9 pack to 0x090C0001.
    words[1] = channel | (std::uint32_t{flags} << 8) | (std::uint32_t{length} << 16) |
               (std::uint32_t{f.dlc} << 24);
    words[2] = f.deviceTicks;
    // The low and high halves go into words 3 and 4; read joins the same 64 bits, so a negative
    // time comes back unchanged.
    const auto time = static_cast<std::uint64_t>(timeNs);
    words[3] = static_cast<std::uint32_t>(time);
    words[4] = static_cast<std::uint32_t>(time >> 32);
    std::memcpy(&words[5], f.data.data(), 8);
    // The FD array is fetched before the sequence turns odd, so its pointer is published ahead of
    // the row that needs it.
    FdWords* fd = length > 8 ? fdWords() : nullptr;

    Slot& slot = m_slots[static_cast<std::size_t>(index)];
    // Only the writer changes the sequence, so a relaxed load suffices; the odd value makes
    // readers retry.
    const std::uint32_t seq = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(seq + 1, std::memory_order_relaxed);
    // Release stores keep the odd sequence ahead of every payload word, for a reader
    // that acquires any of them (no fences: ThreadSanitizer does not model them).
    for (std::size_t i = 0; i < kWords; ++i) {
        slot.words[i].store(words[i], std::memory_order_release);
    }
    // A row of 8 bytes or fewer leaves its FD words as they were; read skips them because it
    // checks the stored length.
    if (fd) {
        std::array<std::uint32_t, kFdWords> more{};
        std::memcpy(more.data(), f.data.data() + 8, sizeof more);
        FdWords& row = fd[static_cast<std::size_t>(index)];
        for (std::size_t i = 0; i < kFdWords; ++i) {
            row[i].store(more[i], std::memory_order_release);
        }
    }
    // Back to even, two above the start, so a reader that began with the old value sees a change
    // and retries.
    slot.sequence.store(seq + 2, std::memory_order_release);
}

std::int32_t FrameLog::append(const CanFrame& frame, std::uint8_t channel, Direction direction,
                              std::int64_t timeNs) {
    std::int32_t current = m_rowCount.load(std::memory_order_relaxed);
    for (;;) {
        // The index wraps to 0 at kCapacity or on a negative count: a count of 101,000 gives index
        // 0 and then a count of 1.
        const std::int32_t index = (current < 0 || current >= kCapacity) ? 0 : current;
        // On a failed exchange, `current` holds the count that was found, and the loop writes the
        // frame again at the index derived from it. A spurious failure of the weak exchange
        // rewrites the same row.
        store(index, frame, channel, direction, timeNs);
        // Publishes the row; fails only when the user-interface thread reset the count
        // meanwhile, and then the frame goes to the row the reset made next.
        if (m_rowCount.compare_exchange_weak(current, index + 1, std::memory_order_release,
                                             std::memory_order_relaxed)) {
            return index;
        }
    }
}

// `index` is used unchecked and must lie in [0, kCapacity).
LogEntry FrameLog::read(std::int32_t index) const {
    const Slot& slot = m_slots[static_cast<std::size_t>(index)];
    std::array<std::uint32_t, kWords> words{};
    std::array<std::uint32_t, kFdWords> more{};
    for (;;) {
        // An odd sequence means the writer is partway through this row, so the reader yields and
        // loads again.
        const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        for (std::size_t i = 0; i < kWords; ++i) {
            words[i] = slot.words[i].load(std::memory_order_acquire);
        }
        // A row with more than 8 bytes was written after the FD store was published.
        if (((words[1] >> 16) & 0xFF) > 8) {
            // If the FD array was never made, `more` stays zero.
            if (const FdWords* fd = m_fd.load(std::memory_order_acquire)) {
                const FdWords& row = fd[static_cast<std::size_t>(index)];
                for (std::size_t i = 0; i < kFdWords; ++i) {
                    more[i] = row[i].load(std::memory_order_acquire);
                }
            }
        }
        // A changed sequence means the copies may mix two frames, so the loop starts over.
        if (slot.sequence.load(std::memory_order_relaxed) == before) {
            break;
        }
    }
    LogEntry entry;
    CanFrame& f = entry.frame;
    f.id = words[0];
    entry.channel = static_cast<std::uint8_t>(words[1] & 0xFF);
    f.channel = entry.channel;
    f.flags = static_cast<std::uint8_t>((words[1] >> 8) & 0xFF);
    f.length = static_cast<std::uint8_t>((words[1] >> 16) & 0xFF);
    f.dlc = static_cast<std::uint8_t>(words[1] >> 24);
    f.deviceTicks = words[2];
    entry.direction = directionOf(f.flags);
    entry.timeNs =
        static_cast<std::int64_t>(std::uint64_t{words[3]} | std::uint64_t{words[4]} << 32);
    f.timeNs = entry.timeNs;
    std::memcpy(f.data.data(), &words[5], 8);
    // Bytes 8 to 63 are copied only when the stored length says they were written.
    if (f.length > 8) {
        std::memcpy(f.data.data() + 8, more.data(), sizeof more);
    }
    return entry;
}

// The FD array is counted only once it exists.
std::size_t FrameLog::memoryBytes() const {
    return sizeof(FrameLog) + sizeof(Slot) * kCapacity +
           (m_fd.load(std::memory_order_acquire) ? sizeof(FdWords) * kCapacity : 0);
}

// With a limit of 100,000 and a count of 100,003, the count becomes 0, `wrappedFrom` gets 100,003
// and 0 is returned. When the count is at or below `limit`, the count is returned and
// `wrappedFrom` stays 0. A failed exchange reloads `n` and tests it against `limit` again.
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
