// A trace file of any size, indexed once so that any frame can be read at once.
//
// Building the index walks the file once (on a thread of the caller's choosing) with
// the format's own reader, so that frame i of the index is frame i of a whole-file
// read. Per frame it keeps only what a filter needs, 6 bytes: the identifier, the
// channel and the flags. Every kStride frames it keeps a checkpoint: where the next
// line starts, the reader's state there and the time of the frame before. A frame is
// read by going to the checkpoint before it and parsing on from there (at most
// kStride frames), so rows are parsed only when they are shown.
//
// A file that is still being written can be followed: the build reads what is there,
// then waits for more, and takes a line or a record only once it is whole, so that at
// every moment the frames indexed are those a whole-file read of the bytes so far
// gives (less a last line that has no end yet). It completes once stopFollowing().
//
// Thread contract: one thread builds (build()); any thread may meanwhile read what is
// indexed so far: frameCount() grows as the build goes, and key(i) and read() serve
// every frame below it. read() and frameAtOrAfter() take a lock of their own (one file
// handle); the build never waits for them. cancel(), stopFollowing() and
// notifyGrown() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trace/frame_filter.h"
#include "trace/frame_selection.h"
#include "trace/trace_file.h"
#include "trace/trace_frame.h"
#include "trace/trace_input.h"

namespace tarvelo::trace {

// The filterable part of a frame, 6 bytes as the index keeps it.
#pragma pack(push, 2)
struct FrameKey {
    std::uint32_t id = 0;
    std::uint8_t channel = 0;
    std::uint8_t flags = 0;
};
#pragma pack(pop)
static_assert(sizeof(FrameKey) == 6);

// The blocks a text file is read in: the whole pass, and the re-reads from a checkpoint
// (the fuzz target makes them small, so that its inputs cross their ends).
struct IndexBlocks {
    std::size_t scan = 1 << 20;
    std::size_t reread = 64 * 1024;
};

class TraceIndex {
  public:
    static constexpr std::uint64_t kStride = 256;

    // Opens `path` (its format from the suffix unless given); nothing is indexed yet.
    // Nothing, with a one-line `error`, when the file cannot be opened or its format
    // is unknown.
    static std::unique_ptr<TraceIndex> open(const std::string& path,
                                            std::optional<TraceFormat> format, std::string& error,
                                            IndexBlocks blocks = {});
    // The same for a file that grows while it is indexed (see above). A compressed file
    // cannot be followed: it is indexed as it is.
    static std::unique_ptr<TraceIndex> openFollowing(const std::string& path,
                                                     std::optional<TraceFormat> format,
                                                     std::string& error, IndexBlocks blocks = {});
    virtual ~TraceIndex();

    // How long a following build waits at the file's end before it looks again
    // unless notifyGrown() wakes it first.
    static constexpr std::chrono::milliseconds kFollowPoll{20};
    bool following() const { return m_following.load(std::memory_order_acquire); }
    // The file is whole (its writer finished) or no longer wanted as it grows: the
    // build reads on to its end and completes.
    void stopFollowing();
    // The file has grown (its writer has just handed bytes to the system): a build
    // that waits looks at once.
    void notifyGrown();

    const std::string& path() const { return m_path; }
    TraceFormat format() const { return m_format; }
    std::uint64_t fileSize() const { return m_fileSize; }
    // The trace's bytes: the file's size, or what a compressed file unpacks to (known
    // once the scan has begun).
    std::uint64_t dataSize() const { return m_dataSize.load(std::memory_order_relaxed); }

    // Indexes the whole file; returns at its end, on a read error or when cancelled.
    // `onProgress`, if given, is called on the building thread every few thousand lines.
    void build(std::function<void()> onProgress = {});
    void cancel();
    bool complete() const { return m_complete.load(std::memory_order_acquire); }
    bool cancelled() const { return m_cancel.load(std::memory_order_relaxed); }
    std::uint64_t bytesIndexed() const { return m_bytesIndexed.load(std::memory_order_relaxed); }

    // Frames indexed so far.
    std::uint64_t frameCount() const { return m_count.load(std::memory_order_acquire); }
    FrameKey key(std::uint64_t i) const {
        return FrameKey{m_ids[i >> kChunkBits][i & kChunkMask],
                        static_cast<std::uint8_t>(m_attrs[i >> kChunkBits][i & kChunkMask]),
                        static_cast<std::uint8_t>(m_attrs[i >> kChunkBits][i & kChunkMask] >> 8)};
    }

    // The frames among the first `frames` indexed that pass `filter`, into `out`; stops
    // early (leaving `out` partial) when `cancel` becomes true; `progress`, if given,
    // follows the frames looked at.
    void filter(const FrameFilter& filter, std::uint64_t frames, FrameSelection& out,
                const std::atomic<bool>* cancel = nullptr,
                std::atomic<std::uint64_t>* progress = nullptr) const;
    // A filter that keeps up with a growing index: `out` (the frames before
    // out.frames() filtered already) grows to the first `frames` indexed, the new ones
    // filtered.
    void filterOn(const FrameFilter& filter, std::uint64_t frames, FrameSelection& out) const;

    // Frames [first, first + count) (as many as are indexed), in order, into `out`
    // (replaced). False when the file can no longer be read.
    bool read(std::uint64_t first, std::size_t count, std::vector<TraceFrame>& out);
    // The first indexed frame whose time is at or after `timeNs`, for a file in time
    // order; frameCount() when there is none.
    std::uint64_t frameAtOrAfter(std::int64_t timeNs);

    // What the build could not read, and why it stopped early (once complete).
    SkipReport skipped() const;
    // The channels' names in a file that names them (candump), once complete.
    std::vector<std::pair<std::uint8_t, std::string>> channelNames() const;
    std::string error() const;

    // Bytes the index holds, for the figures.
    std::size_t memoryBytes() const;

  protected:
    static constexpr unsigned kChunkBits = 16;
    static constexpr std::uint64_t kChunkMask = (std::uint64_t{1} << kChunkBits) - 1;

    // Room for `maxFrames` frames (the chunk table is sized for them up front, so that
    // readers never see it move).
    TraceIndex(std::string path, TraceFormat format, std::uint64_t fileSize,
               std::uint64_t maxFrames);
    // The format's part: walk the whole file, calling add() per frame and
    // addCheckpoint() now and then, watching cancelled(); and read frames from the
    // checkpoint `c` on.
    virtual void scan(std::FILE* file) = 0;
    // `checkpointFrame`: the number of the first frame after checkpoint `checkpoint`.
    virtual bool readFrom(std::FILE* file, std::size_t checkpoint, std::uint64_t checkpointFrame,
                          std::uint64_t first, std::size_t count, std::vector<TraceFrame>& out) = 0;

    // Build thread only. False when the index is full.
    bool add(const TraceFrame& f);
    // The format's read for the scan: `size` bytes from `file`, fewer at its end. While
    // following, the end waits for more: for all `size` bytes when `fill` (a binary
    // record), else only for some (lines, whose end the line walk finds).
    std::size_t readForScan(std::FILE* file, char* out, std::size_t size, bool fill);
    // Where a scan stops reading: the file's size, or no end for a file that grows.
    std::uint64_t scanEnd() const;
    // Bytes the scan has read so far.
    std::uint64_t scanned() const { return m_scanned.load(std::memory_order_relaxed); }
    // `bytes`: how far the scan is in the trace's bytes.
    void setProgress(std::uint64_t bytes) {
        m_bytesIndexed.store(m_progressBase + static_cast<std::uint64_t>(
                                                  static_cast<double>(bytes) * m_progressScale),
                             std::memory_order_relaxed);
        if (m_onProgress) {
            m_onProgress();
        }
    }
    void fail(std::string error);
    // The lines the build could not read, once it is done.
    void setSkipped(const SkipReport& skips);
    void setChannelNames(std::vector<std::pair<std::uint8_t, std::string>> names);

    struct CheckpointTimes {
        std::uint64_t firstFrame = 0;
        std::int64_t timeBefore = INT64_MIN;  // the time of the frame before it
    };
    // Adds checkpoint number `size` with its frame and time (the subclass keeps the
    // rest); under the lock that read() takes.
    void publishCheckpoint(const CheckpointTimes& times);
    std::int64_t lastTime() const { return m_lastTime; }
    mutable std::mutex m_stateMutex;  // checkpoints (here and in the subclass), skips, error

  private:
    // Selects in `out` the frames of [from, to) that pass `filter`; false when cancelled.
    bool select(const FrameFilter& filter, std::uint64_t from, std::uint64_t to,
                FrameSelection& out, const std::atomic<bool>* cancel,
                std::atomic<std::uint64_t>* progress) const;
    static std::unique_ptr<TraceIndex> create(const std::string& path,
                                              std::optional<TraceFormat> format, std::string& error,
                                              IndexBlocks blocks, bool grows);
    // A compressed file's bytes into a temporary file (m_scratch), which read() then
    // uses too; the handle to scan, null when nothing could be unpacked.
    std::FILE* unpack(TraceInput& input);
    // The checkpoint before `frame` and its first frame.
    std::pair<std::size_t, std::uint64_t> checkpointFor(std::uint64_t frame);

    std::string m_path;
    TraceFormat m_format;
    std::uint64_t m_fileSize;
    std::atomic<std::uint64_t> m_dataSize;
    std::uint64_t m_progressBase = 0;                       // build thread
    double m_progressScale = 1.0;                           // build thread
    std::string m_dataProblem;                              // build thread
    std::unique_ptr<ScratchFile> m_scratch;                 // a compressed file's bytes
    std::vector<std::unique_ptr<std::uint32_t[]>> m_ids;    // chunks, allocated as needed
    std::vector<std::unique_ptr<std::uint16_t[]>> m_attrs;  // channel | flags << 8
    std::atomic<std::uint64_t> m_count{0};
    std::atomic<std::uint64_t> m_bytesIndexed{0};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_complete{false};
    std::atomic<bool> m_following{false};
    bool m_grows = false;  // opened to follow: set before the build, never cleared
    std::atomic<std::uint64_t> m_scanned{0};
    std::mutex m_followMutex;
    std::condition_variable m_followCv;
    bool m_grown = false;                                              // guarded by m_followMutex
    std::int64_t m_lastTime = INT64_MIN;                               // build thread
    std::function<void()> m_onProgress;                                // build thread
    std::vector<CheckpointTimes> m_checkpoints;                        // guarded by m_stateMutex
    std::string m_error;                                               // guarded by m_stateMutex
    SkipReport m_skipped;                                              // guarded by m_stateMutex
    std::vector<std::pair<std::uint8_t, std::string>> m_channelNames;  // by m_stateMutex
    std::mutex m_readMutex;                                            // the reading file handle
    std::FILE* m_readFile = nullptr;
};

// The frames of [next, end) that `selection` has (every one when it is null), read
// `batch` at a time: `out` gets the next frames there are and `next` moves past them.
// False at `end`, or when the file can no longer be read (then `next` stays below `end`).
bool readSelected(TraceIndex& index, std::uint64_t& next, std::uint64_t end,
                  const FrameSelection* selection, std::vector<TraceFrame>& out,
                  std::size_t batch = 4096);

// Export: the frames of [first, end) that `selection` has (every one when it is null)
// written to `writer`, which is then finished. Empty when every frame went in or
// `cancel` stopped it; else the one-line failure. `progress`, if given, counts the
// frames read from `first`.
std::string copyFrames(TraceIndex& index, std::uint64_t first, std::uint64_t end,
                       const FrameSelection* selection, TraceWriter& writer,
                       const std::atomic<bool>* cancel = nullptr,
                       std::atomic<std::uint64_t>* progress = nullptr);

// Search: the first frame after `from` (forward: from `from` on; backward: before it)
// that `selection` has (any when it is null), with identifier `id` when given and data
// that `pattern` matches. Nothing when there is none, the file cannot be read, or
// `cancel` becomes true; `progress`, if given, follows how far the search went.
std::optional<std::uint64_t> findFrame(TraceIndex& index, std::uint64_t from, bool forward,
                                       std::optional<std::uint32_t> id, const DataPattern& pattern,
                                       const FrameSelection* selection,
                                       const std::atomic<bool>* cancel = nullptr,
                                       std::atomic<std::uint64_t>* progress = nullptr);

}  // namespace tarvelo::trace
