// The frame log: a fixed store of 101,000 rows that the bus worker fills and the list
// and the report read.
//
// Thread contract:
// - One writer, the bus worker, calls append(). Any thread may call read(), count(),
//   clear() and wrapIfAbove().
// - Each row is guarded by a sequence lock whose payload is held in atomic words:
//   a reader never sees a half-written row (it retries instead), and the writer
//   never waits for a reader.
// - The row count is published only after the row it covers is complete, with
//   release order; a reader that loads count() with acquire order sees every row
//   below it whole.
// - The worker's increment and the resets to 0 (clear, the display tick's wrap) are
//   each a single atomic step, so neither loses the other.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/text/log_row.h"

namespace tarvelo {

class FrameLog {
  public:
    static constexpr std::int32_t kCapacity = 101'000;

    // `rowCount` is the number of rows in use, also the index and sequence number of
    // the next row; the program's is g_logRowCount.
    explicit FrameLog(std::atomic<std::int32_t>& rowCount);
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // Worker: stores `entry` at the next row and publishes it; at the capacity the
    // index wraps to 0 by itself, however late the display tick is. Returns the row.
    std::int32_t append(const LogEntry& entry) {
        return append(entry.frame, entry.channel, entry.direction, entry.timeNs);
    }
    std::int32_t append(const CanFrame& frame, std::uint8_t channel, Direction direction,
                        std::int64_t timeNs);

    // A consistent copy of row `index` (0 <= index < kCapacity).
    LogEntry read(std::int32_t index) const;
    LogRow row(std::int32_t index) const { return formatLogRow(index, read(index)); }

    std::int32_t count() const { return m_rowCount.load(std::memory_order_acquire); }
    void clear() { m_rowCount.store(0, std::memory_order_release); }
    // Sets the count to 0 when it is above `limit`; returns the count left.
    // `wrappedFrom`, if given, gets the count that was replaced (0 when none was).
    std::int32_t wrapIfAbove(std::int32_t limit, std::int32_t* wrappedFrom = nullptr);

    // Bytes the log holds, rows included: a classic row's slot, and once a row held
    // more than 8 data bytes, the store of every row's bytes past the eighth.
    std::size_t memoryBytes() const;

  private:
    // Identifier; channel, flags, length and DLC; the adapter's ticks; the time (two
    // words); the first 8 data bytes. The direction is in the flags (kTx, kSendFailed).
    static constexpr std::size_t kWords = 7;
    // Data bytes 8 to 63 of a CAN FD row.
    static constexpr std::size_t kFdWords = 14;
    struct Slot {
        std::atomic<std::uint32_t> sequence{0};  // odd while the worker writes the row
        std::array<std::atomic<std::uint32_t>, kWords> words{};
    };
    using FdWords = std::array<std::atomic<std::uint32_t>, kFdWords>;

    void store(std::int32_t index, const CanFrame& frame, std::uint8_t channel, Direction direction,
               std::int64_t timeNs);
    // The store of FD bytes, made by the worker at the first row that needs it and
    // published (release) before that row.
    FdWords* fdWords();

    std::atomic<std::int32_t>& m_rowCount;
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<FdWords[]> m_fdOwner;  // the worker's
    std::atomic<FdWords*> m_fd{nullptr};
};

}  // namespace tarvelo
