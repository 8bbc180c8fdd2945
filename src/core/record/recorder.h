// core/record/: recording, replay, the trace window's rows and the text report. May use:
// core/device, core/settings, core/serve, core/bus, core/text.
//
// Recording: every frame of the bus worker's fan-out, both channels, into a trace file.
//
// Thread contract: start(), stop() and status() are called from the user-interface
// thread. The recorder's own writer thread drains its ring of the fan-out and writes
// the file, so the bus worker never waits for the disk. A write that fails (a full
// disk, a vanished folder) ends the recording: the file keeps every frame written
// until then and is closed properly; status() says why it stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/frame_fanout.h"
#include "core/record/time_order.h"
#include "trace/frame_filter.h"
#include "trace/trace_file.h"

namespace tarvelo {

// For long runs: a new numbered file ("run.log", "run-002.log", ...) once the current
// one holds `bytes` or has been written for `seconds`; 0 never.
struct RecordingSplit {
    std::uint64_t bytes = 0;
    std::uint32_t seconds = 0;
};

class Recorder {
  public:
    // Frames the ring holds while the disk is slow: several seconds of two full buses.
    static constexpr std::size_t kRingFrames = 1 << 16;
    // The files are in time order across both channels: frames are held this long to
    // let a frame of the other channel that was read later take its place. The worker
    // reads each channel at least once per two receive waits (2 x 10 ms); five times
    // that leaves room for a busy machine. At most kRingFrames frames are held.
    static constexpr std::int64_t kReorderWindowNs = 100'000'000;

    // `reorderWindowNs`: how long frames wait for older ones (tests lengthen it, so
    // that their order does not depend on the machine's load).
    explicit Recorder(FrameFanout& fanout, std::int64_t reorderWindowNs = kReorderWindowNs);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    using Split = RecordingSplit;

    // What the live capture asks besides a recording's: the ring's extras (refused
    // sends, the adapter's errors), the file handed to the system at least this often
    // (so that a reader following it sees frames soon), and a size at which the
    // recording ends, saying so.
    struct Live {
        std::uint8_t extras = 0;
        std::chrono::milliseconds flushEvery{0};
        std::uint64_t limitBytes = 0;
    };
    // For the next start().
    void setLive(const Live& live) { m_live = live; }

    // Creates `path` in `format` and starts recording the frames that pass `filter`;
    // false with a one-line `error`.
    bool start(const std::string& path, trace::TraceFormat format, std::string& error,
               Split split = {}, const trace::FrameFilter& filter = {});

    // The name of the `number`th file of a split recording (1 is `path` itself).
    static std::string splitPath(const std::string& path, std::uint32_t number);
    // Writes what is still waiting, completes the file and closes it.
    void stop();

    struct Status {
        bool recording = false;
        std::string path;            // the file being written
        std::uint32_t files = 0;     // files of this recording so far
        std::uint64_t frames = 0;    // in the files (handed to the system, whole lines)
        std::uint64_t bytes = 0;     // the files' size so far
        std::uint64_t dropped = 0;   // lost because the writer fell behind
        std::uint64_t filtered = 0;  // left out by the recording's filter
        std::uint64_t late = 0;      // came after the time-order window: written out of order
        std::string error;           // why the last recording stopped by itself
    };
    Status status() const;

  private:
    void run(std::stop_token stop);
    // Writer thread: one batch from the ring into the time order, and what the window
    // has passed (everything, with `all`) to the file; false once writing failed.
    bool drainOnce(std::size_t& taken, bool all = false);
    // Writer thread: closes the current file and opens the next; false on failure.
    bool nextFile();
    // What the files hold, into m_status (m_mutex held).
    void noteStored();

    FrameFanout& m_fanout;
    std::shared_ptr<TraceRing> m_ring;
    std::unique_ptr<trace::TraceWriter> m_writer;
    std::string m_basePath;
    trace::TraceFormat m_format = trace::TraceFormat::Candump;
    Split m_split;
    Live m_live;
    trace::FrameFilter m_filter;       // writer thread, set before it starts
    std::uint64_t m_closedBytes = 0;   // of the files already finished
    std::uint64_t m_closedFrames = 0;  // of the files already finished
    std::chrono::steady_clock::time_point m_fileStarted{};
    std::unique_ptr<trace::TraceFrame[]> m_batch;
    std::int64_t m_reorderWindowNs;
    TimeOrder m_order{kReorderWindowNs, kRingFrames};  // writer thread
    std::vector<trace::TraceFrame> m_ready;            // writer thread
    mutable std::mutex m_mutex;                        // guards m_status
    Status m_status;
    // The thread's idle wait; stop() wakes it after requesting the stop (no stop
    // callback: see WakeSignal).
    std::mutex m_waitMutex;
    std::condition_variable m_wait;
    std::jthread m_thread;
};

}  // namespace tarvelo
