// The bus worker's fan-out: every frame the worker reads from the driver or sends goes,
// besides the frame log, to each subscriber's ring of trace frames (the recorder, and
// later the per-identifier view, statistics and decoding).
//
// Thread contract:
// - One producer, the bus worker, calls publish(). It never waits for a subscriber and
//   never allocates: it copies the pointer to the current list of rings once per batch
//   (a subscriber removed meanwhile stays alive until the batch is done) and pushes
//   into each ring without a lock. The list itself is never changed, only replaced.
// - Each ring has one consumer, its subscriber, which pops on its own thread or on a
//   UI tick. A ring that is full drops the new frame and counts it: a subscriber that
//   falls behind loses frames from its own ring only, and can say how many; the worker
//   and the other subscribers go on.
// - subscribe() and unsubscribe() may be called from any thread; they serialise among
//   themselves with one mutex, build the new list outside the pointer's own lock, and
//   hold that lock only to swap the pointer: the worker, which takes it to copy the
//   pointer, waits for no more than that swap.
// - Subscribers see the frames read from the driver, also those that the paused
//   display throws away, and the frames the driver accepted for sending. A ring that
//   asks for them (the live capture) also gets the extras: the sends the driver
//   refused (which never crossed the bus) and error frames made of the adapter's
//   error reports.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "trace/trace_frame.h"

namespace tarvelo {

// What a ring takes besides the frames of the bus.
enum RingExtras : std::uint8_t {
    kRefusedSends = 0x01,   // sends the driver refused (kTx | kSendFailed)
    kAdapterErrors = 0x02,  // error frames made of the adapter's error reports
};

class TraceRing {
  public:
    // Room for `capacity` frames, rounded up to a power of two.
    explicit TraceRing(std::size_t capacity, std::uint32_t skipOrigin = 0, std::uint8_t extras = 0);
    TraceRing(const TraceRing&) = delete;
    TraceRing& operator=(const TraceRing&) = delete;

    // Producer: false, and the frame counted as dropped, when the ring is full.
    bool push(const trace::TraceFrame& frame);
    // Consumer: moves up to `max` frames, oldest first, into `out`; returns how many.
    std::size_t pop(trace::TraceFrame* out, std::size_t max);

    std::size_t capacity() const { return m_mask + 1; }
    // Frames waiting (approximate while the producer runs).
    std::size_t size() const;
    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    std::uint64_t pushed() const { return m_pushed.load(std::memory_order_relaxed); }
    // Frames published with this origin (other than 0) are not for this ring.
    std::uint32_t skipOrigin() const { return m_skipOrigin; }
    std::uint8_t extras() const { return m_extras; }

  private:
    std::unique_ptr<trace::TraceFrame[]> m_slots;
    std::size_t m_mask;
    std::uint32_t m_skipOrigin;
    std::uint8_t m_extras;
    alignas(64) std::atomic<std::uint64_t> m_head{0};  // next slot to write; producer only
    alignas(64) std::atomic<std::uint64_t> m_tail{0};  // next slot to read; consumer only
    alignas(64) std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_pushed{0};
};

// A consumer's tick: at most one ring's worth of frames from `ring`, `batch.size()` at
// a time, each handed to `each`; so that the tick's cost stays bounded however fast
// frames arrive. Returns how many were taken.
template <class Each>
std::size_t drainRing(TraceRing& ring, std::vector<trace::TraceFrame>& batch, Each&& each) {
    std::size_t taken = 0;
    while (taken < ring.capacity()) {
        const std::size_t n =
            ring.pop(batch.data(), std::min(ring.capacity() - taken, batch.size()));
        if (n == 0) {
            break;
        }
        taken += n;
        for (std::size_t i = 0; i < n; ++i) {
            each(batch[i]);
        }
    }
    return taken;
}

class FrameFanout {
  public:
    FrameFanout();
    // A ring that takes every frame but those published with `skipOrigin` (a network
    // client's own sends, which it must not get back; 0: none skipped).
    // `extras` (RingExtras bits): what else it takes.
    std::shared_ptr<TraceRing> subscribe(std::size_t capacity, std::uint32_t skipOrigin = 0,
                                         std::uint8_t extras = 0);
    void unsubscribe(const std::shared_ptr<TraceRing>& ring);

    // Worker: `count` frames to every subscriber; `origin` names who asked for them to
    // be sent (0: the bus or the program itself). `extra`, if not 0, is the kind of
    // extra they are: only the rings that take it get them.
    void publish(const trace::TraceFrame* frames, std::size_t count, std::uint32_t origin = 0,
                 std::uint8_t extra = 0);
    bool hasSubscribers() const;
    // Whether some ring takes the extra `extra`.
    bool wants(std::uint8_t extra) const {
        return (m_extras.load(std::memory_order_acquire) & extra) != 0;
    }

  private:
    using Rings = std::vector<std::shared_ptr<TraceRing>>;
    std::mutex m_changeMutex;  // subscribe and unsubscribe only
    // Guards m_rings, held only to copy or swap the pointer. (Not an atomic shared
    // pointer: the standard library's one here publishes its load with a relaxed unlock,
    // which the thread checker rightly reports as a race against the next store.)
    mutable std::mutex m_ringsMutex;
    std::shared_ptr<const Rings> m_rings;
    std::shared_ptr<const Rings> rings() const;
    void replaceRings(std::shared_ptr<const Rings> next);  // m_changeMutex held
    std::atomic<std::uint8_t> m_extras{0};                 // every ring's extras together
    void noteExtras(const Rings& rings);                   // m_changeMutex held
};

}  // namespace tarvelo
