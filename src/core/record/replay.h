// Replaying trace frames onto the bus through the bus worker, at their recorded timing
// (or a speed factor, or as fast as the worker can hand them over), once or looped.
//
// A feeder thread of its own reads the frames from a source (a trace index, filtered
// or not) into a bounded ring; the worker takes them from there when they are due and
// sends them on its transmit path, so that they are logged and counted as sent frames
// like the panel's. The worker never reads a file and never waits for the feeder.
//
// Timing: frame i is due at the start plus (its time - the first frame's time) / speed,
// to the microsecond on the worker's clock, so that a late wake-up never moves the
// frames after it. Frames more than a millisecond behind (a stall) catch up at most
// kCatchUpPerPass a pass (about the bus's own pace at 1 Mbit/s) on top of those due,
// not in one burst. Only a stall longer than kCatchUpMs (a suspended machine) moves the
// rest of the replay later; paused time does too, so that a pause keeps the phase.
//
// Frames the adapter cannot carry (error frames, CAN FD frames bound for a classic
// channel) and frames of trace channels mapped to no channel are skipped and counted.
//
// Thread contract: start(), pause(), resume() and stop() come from one controlling
// thread (the window's); the progress counters may be read from any thread; takeDue()
// and nextDue() are the worker's alone.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "can/can_backend.h"
#include "core/bus/frame_fanout.h"
#include "core/bus/timed_frames.h"
#include "trace/trace_frame.h"

namespace tarvelo {

struct ReplayOptions {
    // Trace channel -> Tarvelo channel (0 CAN1, 1 CAN2) or -1 for none; channels beyond
    // the table go nowhere.
    std::array<int, 16> channelMap{0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // The channels open as CAN FD channels: FD frames go to these only.
    std::array<bool, 2> fdChannels{false, false};
    double speed = 1.0;  // 0.1 to 10; 0: as fast as the worker hands frames over
    bool loop = false;
};

class Replay final : public TimedFrames {
  public:
    // Fills `batch` (cleared by the caller) with the next frames in order; false at the
    // end. `restart` rewinds it for the next round of a loop.
    struct Source {
        std::function<bool(std::vector<trace::TraceFrame>& batch)> next;
        std::function<void()> restart;
    };

    static constexpr std::uint32_t kCatchUpMs = 1000;
    static constexpr int kCatchUpPerPass = 8;
    static constexpr std::size_t kRingFrames = 16384;

    Replay() = default;
    ~Replay() override;
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Starts replaying `source` (a replay running before is stopped first); returns the
    // replay's number, which generation() keeps until the next start or stop.
    std::uint64_t start(Source source, const ReplayOptions& options);
    std::uint64_t generation() const { return m_generation.load(); }
    void pause();
    void resume();
    void stop();

    // Started and neither stopped nor at its end.
    bool running() const {
        return m_state.load() != State::Idle && m_finishedGeneration.load() != m_generation.load();
    }
    bool paused() const { return running() && m_state.load() == State::Paused; }
    std::uint64_t framesSent() const { return m_sent.load(std::memory_order_relaxed); }
    std::uint64_t framesSkipped() const { return m_skipped.load(std::memory_order_relaxed); }
    // Frames the feeder has taken from the source so far (sent, queued or skipped).
    std::uint64_t framesRead() const { return m_read.load(std::memory_order_relaxed); }
    // The trace time of the last frame sent (nanoseconds since 1970), 0 before the first.
    std::int64_t traceTimeReached() const { return m_reached.load(std::memory_order_relaxed); }

    // Worker: the microsecond at which the next frame is due; nothing when none waits.
    std::optional<std::int64_t> nextDue(std::int64_t nowUs) override;
    // Worker: hands every frame due at `nowUs` to `sender`, in order.
    void takeDue(std::int64_t nowUs, Sender& sender) override;

  private:
    enum class State { Idle, Running, Paused };
    // Marks the first frame of each round in the ring (a bit no trace frame uses).
    static constexpr std::uint8_t kRoundStarts = 0x80;

    // Worker: takes up a new replay, pauses and resumes; makes sure m_next holds the next
    // frame to send, with its due time fixed. False when none waits.
    bool prepareNext(std::int64_t nowUs);
    std::int64_t dueOfNext() const { return m_nextDueUs; }
    void feed(std::stop_token stop, Source source, bool loop, std::shared_ptr<TraceRing> ring);

    // Shared between the controller and the worker.
    std::atomic<State> m_state{State::Idle};
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<std::uint64_t> m_finishedGeneration{0};
    std::atomic<bool> m_feederDone{false};
    std::mutex m_handoff;  // the ring and options of the newest generation
    std::shared_ptr<TraceRing> m_newRing;
    ReplayOptions m_newOptions;
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<std::uint64_t> m_skipped{0};
    std::atomic<std::uint64_t> m_read{0};
    std::atomic<std::int64_t> m_reached{0};
    std::jthread m_feeder;  // controller only

    // Worker only.
    std::uint64_t m_seenGeneration = 0;
    std::shared_ptr<TraceRing> m_ring;
    ReplayOptions m_options;
    bool m_haveNext = false;
    trace::TraceFrame m_next{};
    CanFrame m_nextFrame{};
    int m_nextChannel = 0;
    std::int64_t m_nextDueUs = 0;
    bool m_hasBase = false;
    std::int64_t m_baseUs = 0;   // when the round's first frame was due
    std::int64_t m_firstNs = 0;  // the round's first frame's trace time
    bool m_pauseSeen = false;
    std::int64_t m_pausedAtUs = 0;
};

}  // namespace tarvelo
