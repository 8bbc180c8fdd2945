/*
 * Builds a compact index of the frames in a CAN trace file: one ID and one channel/flags word per
 * frame, kept in chunks allocated as they fill, plus a checkpoint every kStride or more frames.
 * build() scans the file, or an unpacked temporary copy of a compressed one, through a
 * format-specific subclass. Each scan() fills the arrays through add() and records, for each
 * checkpoint, the reader state needed to resume there. read() finds the checkpoint at or before a
 * frame and has readFrom() re-parse from it. Filtering and searching by ID use only the arrays;
 * frame data is re-read from the file. In following mode, readForScan waits for the file to grow
 * until stopFollowing() or cancel().
 */
#include "trace/trace_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <type_traits>

#include "trace/asc.h"
#include "trace/blf.h"
#include "trace/busmaster.h"
#include "trace/candump.h"
#include "trace/capture.h"
#include "trace/csv.h"
#include "trace/file_lines.h"
#include "trace/trace_input.h"
#include "trace/trc.h"

namespace tarvelo::trace {

// Only the table of chunk pointers is sized here; add() allocates each chunk when its first frame
// arrives.
TraceIndex::TraceIndex(std::string path, TraceFormat format, std::uint64_t fileSize,
                       std::uint64_t maxFrames)
    : m_path(std::move(path)), m_format(format), m_fileSize(fileSize), m_dataSize(fileSize) {
    // Rounds up with room to spare: frames 0..maxFrames-1 need maxFrames >> kChunkBits chunks plus
    // one for any remainder, and an exact multiple still gets one extra.
    const std::uint64_t chunks = (maxFrames >> kChunkBits) + 1;
    m_ids.resize(static_cast<std::size_t>(chunks));
    m_attrs.resize(static_cast<std::size_t>(chunks));
    // Checkpoint 0 pairs with the first reader state each subclass stores, so checkpoint indexes
    // line up with the subclass's state vectors.
    m_checkpoints.push_back(CheckpointTimes{});
}

// m_readFile is either the handle read() opened on the path or the scratch file's reader handed
// over by unpack().
TraceIndex::~TraceIndex() {
    if (m_readFile) {
        std::fclose(m_readFile);
    }
}

// The wake-up lets a scan blocked in readForScan see the flag now rather than after the poll
// interval.
void TraceIndex::cancel() {
    m_cancel.store(true, std::memory_order_relaxed);
    notifyGrown();
}

void TraceIndex::stopFollowing() {
    m_following.store(false, std::memory_order_release);
    notifyGrown();
}

// m_grown is set under the mutex so the wait's predicate in readForScan cannot miss it between its
// check and its sleep; notifying after unlocking spares the woken thread from blocking on the lock
// at once.
void TraceIndex::notifyGrown() {
    {
        std::lock_guard lock(m_followMutex);
        m_grown = true;
    }
    m_followCv.notify_all();
}

// A followed file has no known end, so the walk is left unbounded and only readForScan's
// end-of-data return stops it.
std::uint64_t TraceIndex::scanEnd() const {
    return m_grows ? UINT64_MAX : dataSize();
}

// With fill set, the call returns short only at the end of the data, on a stream error, or once
// following or the scan has stopped; without fill, any bytes at all are returned at once. A return
// of 0 means the data is over.
std::size_t TraceIndex::readForScan(std::FILE* file, char* out, std::size_t size, bool fill) {
    std::size_t got = 0;
    for (;;) {
        // Looked at before reading: the bytes written before the following ended are
        // read by this pass.
        const bool last = !following() || cancelled();
        const std::size_t n = std::fread(out + got, 1, size - got, file);
        got += n;
        m_scanned.fetch_add(n, std::memory_order_relaxed);
        // A short read while still following is not the end: the loop waits for more bytes and
        // tries again.
        if (got == size || (got > 0 && !fill) || last || std::ferror(file)) {
            return got;
        }
        // Back to where the reading stands: this clears the end-of-file state and what
        // the stream buffered, which some C libraries keep until a seek.
        seekFile(file, scanned());
        std::unique_lock lock(m_followMutex);
        // The timeout makes this a poll as well, since a growing file is read again after
        // kFollowPoll even when nothing calls notifyGrown(). m_grown is cleared so the next pass
        // waits for a new signal.
        m_followCv.wait_for(lock, kFollowPoll,
                            [this] { return m_grown || !following() || cancelled(); });
        m_grown = false;
    }
}

// The stored callback is used by setProgress() only during the build and is dropped before
// m_complete is set.
void TraceIndex::build(std::function<void()> onProgress) {
    m_onProgress = std::move(onProgress);
    TraceInput input;
    std::string error;
    if (!input.open(m_path, error)) {
        fail(error);
    } else if (!input.compressed()) {
        scan(input.plainFile());
    } else {
        // Compressed bytes are unpacked once: there is nothing to follow.
        m_following.store(false, std::memory_order_release);
        // unpack() returns the writer handle, whose position is at the end of the copy; the scan
        // must start from offset 0.
        if (std::FILE* copy = unpack(input); copy && seekFile(copy, 0)) {
            scan(copy);
            m_scratch->closeWriter();
            // The note is added after scan(), because scan() replaces the whole skip report
            // through setSkipped().
            if (!m_dataProblem.empty()) {
                std::lock_guard lock(m_stateMutex);
                m_skipped.addNote(m_dataProblem);
            }
        }
    }
    // Cleared on every path, so readForScan never waits again and read() and later callers see a
    // finished trace.
    m_following.store(false, std::memory_order_release);
    if (m_grows) {
        // What was read is the trace now.
        m_dataSize.store(std::max(dataSize(), scanned()), std::memory_order_relaxed);
    }
    if (!cancelled()) {
        // A cancelled build leaves the indexed-bytes count where progress left it, so it still
        // tells how far the scan got.
        m_bytesIndexed.store(m_grows ? dataSize() : m_fileSize, std::memory_order_relaxed);
    }
    m_onProgress = nullptr;
    // Release ordering publishes the frame count, error and sizes written above to a thread that
    // loads m_complete with acquire.
    m_complete.store(true, std::memory_order_release);
}

// If creating the scratch file fails, the index records the error and nothing is scanned.
// Otherwise m_readFile becomes the scratch reader, so read() never opens the compressed path
// itself.
std::FILE* TraceIndex::unpack(TraceInput& input) {
    // Frames are read again from anywhere, which compressed data does not allow: its
    // bytes go to a temporary file first, which the scan and the reads then use. The
    // first half of the progress is the unpacking, the second the scan.
    auto scratch = std::make_unique<ScratchFile>();
    std::string error;
    if (!scratch->create(error)) {
        fail("cannot unpack " + m_path + ": " + error);
        return nullptr;
    }
    // One 1 MiB block per read; progress is reported every eighth block, that is every 8 MiB of
    // unpacked data.
    std::vector<char> buffer(1 << 20);
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;
    while (!cancelled()) {
        const std::size_t n = input.read(buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        const std::size_t written = std::fwrite(buffer.data(), 1, n, scratch->writer());
        size += written;
        if (written != n) {
            fail("cannot unpack " + m_path + " into a temporary file: " + std::strerror(errno));
            break;
        }
        // consumed() counts compressed input, so halving it maps the unpacking onto the first half
        // of the file size.
        if ((++blocks & 7) == 0) {
            setProgress(input.consumed() / 2);
        }
    }
    // The flush pushes the writer's buffered bytes into the file, where the separate reader handle
    // and the rewound scan can see them.
    if (std::fflush(scratch->writer()) != 0) {
        fail("cannot unpack " + m_path + " into a temporary file: " + std::strerror(errno));
    }
    if (!input.readError().empty()) {
        fail("cannot read " + m_path + ": " + input.readError());
    }
    m_dataProblem = input.dataProblem();
    // What reached the temporary file is scanned whatever stopped the unpacking.
    m_dataSize.store(size, std::memory_order_relaxed);
    // The scan's offsets in the unpacked data cover the second half: a 100 MB file unpacking to
    // 400 MB gets base 50 MB and scale 50/400 = 0.125, so 400 MB scales to the remaining 50 MB. An
    // empty copy gets scale 0 instead of a division by zero.
    m_progressBase = m_fileSize / 2;
    m_progressScale =
        size > 0 ? static_cast<double>(m_fileSize - m_progressBase) / static_cast<double>(size)
                 : 0.0;
    {
        // Taken under the read lock because read() may already be running on another thread and
        // lazily fills m_readFile.
        std::lock_guard lock(m_readMutex);
        m_readFile = scratch->takeReader();
    }
    m_scratch = std::move(scratch);
    return m_scratch->writer();
}

// Called only by the scanning thread. It returns false once the chunk table is full, and each scan
// then marks the index full and stops.
bool TraceIndex::add(const TraceFrame& f) {
    // A relaxed load is enough here because only this thread writes m_count.
    const std::uint64_t n = m_count.load(std::memory_order_relaxed);
    const std::size_t chunk = static_cast<std::size_t>(n >> kChunkBits);
    if (chunk >= m_ids.size()) {
        return false;
    }
    if (!m_ids[chunk]) {
        m_ids[chunk] = std::make_unique<std::uint32_t[]>(std::size_t{1} << kChunkBits);
        m_attrs[chunk] = std::make_unique<std::uint16_t[]>(std::size_t{1} << kChunkBits);
    }
    m_ids[chunk][n & kChunkMask] = f.id;
    // Channel in the low byte, flags in the high byte: channel 3 with flags 0x01 is stored as
    // 0x0103, and select() splits it the same way.
    m_attrs[chunk][n & kChunkMask] = static_cast<std::uint16_t>(f.channel | (f.flags << 8));
    m_lastTime = f.timeNs;
    // Stored with release after the arrays and m_lastTime are written, so a thread that loads the
    // count with acquire sees every entry below it.
    m_count.store(n + 1, std::memory_order_release);
    return true;
}

// Only the first error is kept; later ones usually follow from it.
void TraceIndex::fail(std::string error) {
    std::lock_guard lock(m_stateMutex);
    if (m_error.empty()) {
        m_error = std::move(error);
    }
}

// Callers hold m_stateMutex while pushing their own reader state and this entry, so
// m_checkpoints[i] always pairs with the subclass's state i.
void TraceIndex::publishCheckpoint(const CheckpointTimes& times) {
    m_checkpoints.push_back(times);
}

void TraceIndex::setSkipped(const SkipReport& skips) {
    std::lock_guard lock(m_stateMutex);
    m_skipped = skips;
}

void TraceIndex::setChannelNames(std::vector<std::pair<std::uint8_t, std::string>> names) {
    std::lock_guard lock(m_stateMutex);
    m_channelNames = std::move(names);
}

std::vector<std::pair<std::uint8_t, std::string>> TraceIndex::channelNames() const {
    std::lock_guard lock(m_stateMutex);
    return m_channelNames;
}

SkipReport TraceIndex::skipped() const {
    std::lock_guard lock(m_stateMutex);
    return m_skipped;
}

std::string TraceIndex::error() const {
    std::lock_guard lock(m_stateMutex);
    return m_error;
}

// Counts the chunk pointer tables, each allocated chunk (6 bytes per frame slot) and the
// checkpoint vector; subclass reader states are not included.
std::size_t TraceIndex::memoryBytes() const {
    std::size_t bytes = (m_ids.size() + m_attrs.size()) * sizeof(void*);
    for (std::size_t c = 0; c < m_ids.size(); ++c) {
        if (m_ids[c]) {
            bytes += (sizeof(std::uint32_t) + sizeof(std::uint16_t)) << kChunkBits;
        }
    }
    // The scanning thread may reallocate m_checkpoints, so its capacity is read under the lock.
    std::lock_guard lock(m_stateMutex);
    return bytes + m_checkpoints.capacity() * sizeof(CheckpointTimes);
}

// Returns the last checkpoint starting at or before the frame. With checkpoints at frames 0, S and
// 2S, frame S+5 makes upper_bound point at index 2, so c is 1 and its first frame is S. This
// relies on the first entry starting no later than any frame asked for.
std::pair<std::size_t, std::uint64_t> TraceIndex::checkpointFor(std::uint64_t frame) {
    std::lock_guard lock(m_stateMutex);
    const auto after = std::upper_bound(
        m_checkpoints.begin(), m_checkpoints.end(), frame,
        [](std::uint64_t f, const CheckpointTimes& c) { return f < c.firstFrame; });
    const auto c = static_cast<std::size_t>(after - m_checkpoints.begin()) - 1;
    return {c, m_checkpoints[c].firstFrame};
}

// True with an empty result when there is nothing to read; false only when the file cannot be
// opened or readFrom() fails. count is clamped to the frames indexed so far.
bool TraceIndex::read(std::uint64_t first, std::size_t count, std::vector<TraceFrame>& out) {
    out.clear();
    const std::uint64_t available = frameCount();
    if (first >= available || count == 0) {
        return true;
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, available - first));
    // The lock covers the whole read: the single shared stream's position is set by readFrom(),
    // and interleaved reads would move it under each other. m_stateMutex is taken inside this
    // lock, never the other way round.
    std::lock_guard lock(m_readMutex);
    if (!m_readFile) {
        m_readFile = std::fopen(m_path.c_str(), "rb");
        if (!m_readFile) {
            return false;
        }
    }
    const auto [checkpoint, checkpointFrame] = checkpointFor(first);
    return readFrom(m_readFile, checkpoint, checkpointFrame, first, count, out);
}

// A selection over frames [0, frames). When the flag is cancelled, finish() is skipped and the
// selection is left unfinished.
void TraceIndex::filter(const FrameFilter& filter, std::uint64_t frames, FrameSelection& out,
                        const std::atomic<bool>* cancel,
                        std::atomic<std::uint64_t>* progress) const {
    frames = std::min(frames, frameCount());
    out.reset(frames);
    if (select(filter, 0, frames, out, cancel, progress)) {
        out.finish();
    }
}

// Extends an existing selection to frames indexed since it was made; only the new range is tested,
// so growing traces are not filtered again from the start.
void TraceIndex::filterOn(const FrameFilter& filter, std::uint64_t frames,
                          FrameSelection& out) const {
    const std::uint64_t from = out.frames();
    frames = std::min(frames, frameCount());
    if (frames <= from) {
        return;
    }
    out.grow(frames);
    select(filter, from, frames, out, nullptr, nullptr);
    out.finishFrom(from);
}

// Returns false only when cancelled. The frames it visits must all have been added, since their
// chunks are read without checks.
bool TraceIndex::select(const FrameFilter& filter, std::uint64_t from, std::uint64_t to,
                        FrameSelection& out, const std::atomic<bool>* cancel,
                        std::atomic<std::uint64_t>* progress) const {
    // A chunk at a time: the inner loop runs over two plain arrays.
    for (std::uint64_t at = from; at < to;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            return false;
        }
        const auto chunk = static_cast<std::size_t>(at >> kChunkBits);
        const std::uint32_t* ids = m_ids[chunk].get();
        const std::uint16_t* attrs = m_attrs[chunk].get();
        const std::uint64_t base = static_cast<std::uint64_t>(chunk) << kChunkBits;
        // Stops at the chunk's end or at `to`, whichever comes first. For a range starting partway
        // into a chunk, `at` starts the inner loop mid-chunk, and each later pass starts at a
        // chunk boundary.
        const std::uint64_t end = std::min(to, base + kChunkMask + 1);
        for (std::uint64_t i = at; i < end; ++i) {
            const std::uint64_t j = i - base;
            if (filter.matches(ids[j], static_cast<std::uint8_t>(attrs[j]),
                               static_cast<std::uint8_t>(attrs[j] >> 8))) {
                out.select(i);
            }
        }
        at = end;
        if (progress) {
            progress->store(at, std::memory_order_relaxed);
        }
    }
    return true;
}

// A checkpoint's timeBefore is the time of the last frame before it. If that is earlier than
// timeNs, the wanted frame is at or after that checkpoint, so the linear read starts there. This
// assumes checkpoint times rise, which partition_point needs. If no frame is that late, or a read
// fails, the frame count is returned.
std::uint64_t TraceIndex::frameAtOrAfter(std::int64_t timeNs) {
    std::uint64_t frame;
    {
        std::lock_guard lock(m_stateMutex);
        // The last checkpoint whose frame before is earlier than the time.
        const auto after =
            std::partition_point(m_checkpoints.begin(), m_checkpoints.end(),
                                 [&](const CheckpointTimes& cp) { return cp.timeBefore < timeNs; });
        const auto c = static_cast<std::size_t>(after - m_checkpoints.begin());
        // When even the first checkpoint is not earlier, the search starts at checkpoint 0.
        frame = m_checkpoints[c == 0 ? 0 : c - 1].firstFrame;
    }
    std::vector<TraceFrame> batch;
    const std::uint64_t total = frameCount();
    // Reads go in kStride batches, so a search normally covers about one checkpoint's span before
    // it finds the frame.
    while (frame < total) {
        if (!read(frame, kStride, batch) || batch.empty()) {
            break;
        }
        for (const TraceFrame& f : batch) {
            if (f.timeNs >= timeNs) {
                return frame;
            }
            ++frame;
        }
    }
    return total;
}

namespace {

// Any text format: checkpoints hold where the next line starts, its number and a copy
// of the reader.
template <class Reader>
class TextIndex final : public TraceIndex {
  public:
    // `maxFrames`: the most the file can hold (a frame takes at least 4 bytes).
    TextIndex(std::string path, TraceFormat format, std::uint64_t fileSize, std::uint64_t maxFrames,
              std::size_t maxLine, IndexBlocks blocks)
        : TraceIndex(std::move(path), format, fileSize, maxFrames),
          m_maxLine(maxLine),
          m_blocks(blocks) {
        m_states.push_back(State{0, 0, Reader{}});
    }

  protected:
    // Each line goes through the reader, whose frames reach add() through `sink`. After any line
    // that brings the count to at least nextCheckpoint, the offset of the next line, the line
    // number and a copy of the reader are stored. A line giving several frames can overshoot, so
    // checkpoints are at least kStride frames apart, not exactly.
    void scan(std::FILE* file) override {
        Reader reader;
        SkipReport skips;
        std::uint64_t frames = 0;
        std::uint64_t nextCheckpoint = kStride;
        bool full = false;
        // An overflowing frame sets `full` instead of being counted; the line callback then
        // returns false and the walk stops.
        const std::function<void(const TraceFrame&)> sink = [&](const TraceFrame& f) {
            if (add(f)) {
                ++frames;
            } else {
                full = true;
            }
        };
        LineWalk walk;
        // walk.end is unbounded while following, so the end of the data comes from readForScan
        // returning 0.
        walk.end = scanEnd();
        walk.maxLine = m_maxLine;
        walk.block = m_blocks.scan;
        std::uint64_t lines = 0;
        const bool ok = walkFileLines(
            file, walk,
            [this, file](char* out, std::size_t size) {
                // Without fill, lines are handed out as soon as their bytes exist, instead of
                // waiting for a full block from a growing file.
                return readForScan(file, out, size, false);
            },
            [&](std::string_view text, std::uint64_t number, std::uint64_t next) {
                const std::uint64_t before = skips.skipped;
                reader.line(text, number, sink, skips);
                // Only the text of the first line that caused a skip is kept, as an example for
                // the report.
                if (before == 0 && skips.skipped > 0) {
                    skips.keepFirstSkipped(text);
                }
                // Taken under the lock because readFrom() on another thread copies m_states. The
                // reader is copied, so parsing resumes with the same context it had here.
                if (frames >= nextCheckpoint) {
                    std::lock_guard lock(m_stateMutex);
                    m_states.push_back(State{next, number, reader});
                    publishCheckpoint(CheckpointTimes{frames, lastTime()});
                    nextCheckpoint = frames + kStride;
                }
                // Progress and cancellation are checked every 4096 lines to keep the per-line cost
                // down.
                if ((++lines & 0xFFF) == 0) {
                    setProgress(next);
                    return !cancelled() && !full;
                }
                return !full;
            });
        // The summary is given only for a scan that reached the end, with the larger of the known
        // size and the bytes actually read.
        if (ok && !full && !cancelled()) {
            skips.finishText(frames, std::max(dataSize(), scanned()));
        }
        // Only candump traces name their channels; other readers have no such table.
        if constexpr (std::is_same_v<Reader, CandumpReader>) {
            std::vector<std::pair<std::uint8_t, std::string>> names;
            for (std::size_t i = 0; i < reader.channels().size(); ++i) {
                names.emplace_back(reader.channels().channel(i), reader.channels().name(i));
            }
            setChannelNames(std::move(names));
        }
        setSkipped(skips);
        // A full index is reported ahead of a failed walk, because it is what stopped the scan.
        if (full) {
            fail("more frames than one index holds; the rest of the file is not shown");
        } else if (!ok) {
            fail("cannot read " + path() + ": " + std::strerror(errno));
        }
    }

    // Re-parses from the stored line and reader state, counting frames from checkpointFrame and
    // keeping only those in [first, first + count). The walk stops once `out` holds count frames.
    bool readFrom(std::FILE* file, std::size_t checkpoint, std::uint64_t checkpointFrame,
                  std::uint64_t first, std::size_t count, std::vector<TraceFrame>& out) override {
        State state;
        {
            std::lock_guard lock(m_stateMutex);
            // Copied under the lock because the scan may be appending to m_states and reallocating
            // it; the copy also keeps the stored reader unchanged.
            state = m_states[checkpoint];
        }
        std::uint64_t frame = checkpointFrame;
        SkipReport ignored;
        // Frames before `first` are parsed only to be counted.
        const std::function<void(const TraceFrame&)> sink = [&](const TraceFrame& f) {
            if (frame >= first && out.size() < count) {
                out.push_back(f);
            }
            ++frame;
        };
        LineWalk walk;
        walk.offset = state.offset;
        walk.end = scanEnd();
        walk.lineNumber = state.lineNumber;
        walk.maxLine = m_maxLine;
        walk.block = m_blocks.reread;
        // Skips found while re-reading go to `ignored`: they were already reported by the scan.
        return walkFileLines(file, walk,
                             [&](std::string_view text, std::uint64_t number, std::uint64_t) {
                                 state.reader.line(text, number, sink, ignored);
                                 return out.size() < count;
                             });
    }

  private:
    // One per checkpoint, in the same order as m_checkpoints.
    struct State {
        std::uint64_t offset = 0;
        std::uint64_t lineNumber = 0;
        Reader reader;
    };
    std::size_t m_maxLine;
    IndexBlocks m_blocks;
    std::vector<State> m_states;  // guarded by m_stateMutex
};

// BLF: checkpoints between top-level objects (containers of about 128 KiB of objects),
// each with the reader's state there.
class BlfIndex final : public TraceIndex {
  public:
    BlfIndex(std::string path, std::uint64_t fileSize)
        : TraceIndex(std::move(path), TraceFormat::Blf, fileSize, (std::uint64_t{1} << 32) - 1) {}

  protected:
    // A BLF scan stores nothing until begin() accepts the file header. After that, states are
    // stored once at the start and then after every step whose frame count reaches the next
    // checkpoint.
    void scan(std::FILE* file) override {
        const BlfReader::Read read = [this, file](char* out, std::size_t size) {
            // BLF reads wait for the full block asked for, since a short read from a growing file
            // would split an object.
            return readForScan(file, out, size, true);
        };
        BlfReader reader;
        SkipReport skips;
        bool full = false;
        std::uint64_t frames = 0;
        std::uint64_t nextCheckpoint = kStride;
        const BlfReader::Sink sink = [&](const TraceFrame& f) {
            if (add(f)) {
                ++frames;
            } else {
                full = true;
            }
        };
        // If begin() fails, m_states stays empty, which readFrom() takes as a trace with no
        // frames.
        if (reader.begin(read, skips)) {
            {
                std::lock_guard lock(m_stateMutex);
                m_states.push_back(reader.state());
            }
            while (!full && !cancelled() && reader.step(read, sink, skips)) {
                if (frames >= nextCheckpoint) {
                    std::lock_guard lock(m_stateMutex);
                    m_states.push_back(reader.state());
                    publishCheckpoint(CheckpointTimes{frames, lastTime()});
                    nextCheckpoint = frames + kStride;
                }
                // Progress is set after every step, using the reader's offset in the file.
                setProgress(reader.state().offset);
            }
        }
        setSkipped(skips);
        if (full) {
            fail("more frames than one index holds; the rest of the file is not shown");
        } else if (std::ferror(file)) {
            fail("cannot read " + path() + ": " + std::strerror(errno));
        }
    }

    // Seeks to the stored reader state and steps until count frames are kept or the reader stops.
    // Reading past the scanned data is stopped by the reader, not by scanEnd().
    bool readFrom(std::FILE* file, std::size_t checkpoint, std::uint64_t checkpointFrame,
                  std::uint64_t first, std::size_t count, std::vector<TraceFrame>& out) override {
        BlfReader::State state;
        {
            std::lock_guard lock(m_stateMutex);
            if (checkpoint >= m_states.size()) {
                return true;  // no BLF header: no frames
            }
            state = m_states[checkpoint];
        }
        // The seek must come before restore() and the steps, which read on from the stream's
        // current position.
        if (!seekFile(file, state.offset)) {
            return false;
        }
        BlfReader reader;
        reader.restore(state);
        std::uint64_t frame = checkpointFrame;
        SkipReport ignored;
        const BlfReader::Read read = [file](char* buffer, std::size_t size) {
            return std::fread(buffer, 1, size, file);
        };
        const BlfReader::Sink sink = [&](const TraceFrame& f) {
            if (frame >= first && out.size() < count) {
                out.push_back(f);
            }
            ++frame;
        };
        // Each step parses one object, which can hold many frames; the loop stops at the first
        // step after `out` is full.
        while (out.size() < count && reader.step(read, sink, ignored)) {
        }
        return !std::ferror(file);
    }

  private:
    std::vector<BlfReader::State> m_states;  // guarded by m_stateMutex
};

// The capture format: checkpoints hold where the next record starts.
class CaptureIndex final : public TraceIndex {
  public:
    CaptureIndex(std::string path, std::uint64_t fileSize, std::uint64_t maxFrames)
        : TraceIndex(std::move(path), TraceFormat::Capture, fileSize, maxFrames) {}

  protected:
    // Each step is bounded by the frames left to the next checkpoint, so checkpoint i begins at
    // exactly frame i × kStride. A checkpoint holds only the offset where the next record starts.
    void scan(std::FILE* file) override {
        const CaptureReader::Read read = [this, file](char* out, std::size_t size) {
            return readForScan(file, out, size, true);
        };
        CaptureReader reader;
        SkipReport skips;
        bool full = false;
        std::uint64_t frames = 0;
        std::uint64_t nextCheckpoint = kStride;
        const CaptureReader::Sink sink = [&](const TraceFrame& f) {
            if (add(f)) {
                ++frames;
            } else {
                full = true;
            }
        };
        // Without a valid header, no offset is stored and readFrom() reports no frames.
        if (reader.begin(read, skips)) {
            {
                std::lock_guard lock(m_stateMutex);
                m_offsets.push_back(reader.offset());
            }
            // A step ends at the next checkpoint, so that checkpoints fall every kStride
            // frames whatever the file's growth.
            while (
                !full && !cancelled() &&
                reader.step(read, sink, skips, static_cast<std::size_t>(nextCheckpoint - frames))) {
                if (frames >= nextCheckpoint) {
                    std::lock_guard lock(m_stateMutex);
                    m_offsets.push_back(reader.offset());
                    publishCheckpoint(CheckpointTimes{frames, lastTime()});
                    nextCheckpoint = frames + kStride;
                }
                setProgress(reader.offset());
            }
        }
        setSkipped(skips);
        if (full) {
            fail("more frames than one index holds; the rest of the file is not shown");
        } else if (std::ferror(file)) {
            fail("cannot read " + path() + ": " + std::strerror(errno));
        }
    }

    // Because checkpoints fall on exact frame boundaries, a single bounded step from the offset
    // covers the request.
    bool readFrom(std::FILE* file, std::size_t checkpoint, std::uint64_t checkpointFrame,
                  std::uint64_t first, std::size_t count, std::vector<TraceFrame>& out) override {
        std::uint64_t offset;
        {
            std::lock_guard lock(m_stateMutex);
            if (checkpoint >= m_offsets.size()) {
                return true;  // no header: no frames
            }
            offset = m_offsets[checkpoint];
        }
        if (!seekFile(file, offset)) {
            return false;
        }
        CaptureReader reader;
        reader.restore(offset);
        std::uint64_t frame = checkpointFrame;
        SkipReport ignored;
        const CaptureReader::Read read = [file](char* buffer, std::size_t size) {
            return std::fread(buffer, 1, size, file);
        };
        const CaptureReader::Sink sink = [&](const TraceFrame& f) {
            if (frame >= first && out.size() < count) {
                out.push_back(f);
            }
            ++frame;
        };
        // The bound counts from the checkpoint: with first 10 frames past it and count 5, the step
        // reads 15 frames and keeps the last 5.
        reader.step(read, sink, ignored, static_cast<std::size_t>(first - checkpointFrame) + count);
        return !std::ferror(file);
    }

  private:
    std::vector<std::uint64_t> m_offsets;  // guarded by m_stateMutex
};

}  // namespace

// Picks the format from the path if none was given, then lets the content correct it. The size
// check rejects anything that is not a regular file. A null result always comes with `error` set.
// The result is not built yet; build() does that.
std::unique_ptr<TraceIndex> TraceIndex::create(const std::string& path,
                                               std::optional<TraceFormat> format,
                                               std::string& error, IndexBlocks blocks, bool grows) {
    if (!format) {
        // The path gives the format only when none was passed in.
        format = formatFromPath(path);
    }
    if (!format) {
        error = "unknown trace format for " + path +
                " (use .log .asc .blf .trc .csv .tvcap, each also .gz)";
        return nullptr;
    }
    // The content can override the format from the path or the caller.
    format = formatOfContent(path, *format);
    std::error_code ec;
    const std::filesystem::path p(path);
    if (!std::filesystem::is_regular_file(p, ec)) {
        error = "cannot open " + path + ": not a readable file";
        return nullptr;
    }
    const std::uint64_t size = std::filesystem::file_size(p, ec);
    if (ec) {
        error = "cannot open " + path + ": " + ec.message();
        return nullptr;
    }
    // A compressed file's size says little of what it holds: room for as many frames as
    // a BLF index (the table of chunks is 1 MiB then).
    std::uint64_t maxFrames = size / 4 + 1;
    // A followed file and a compressed one both get the largest table, since their final frame
    // count cannot be bounded from the current size.
    if (grows) {
        maxFrames = (std::uint64_t{1} << 32) - 1;
    } else {
        TraceInput input;
        std::string ignored;
        if (input.open(path, ignored) && input.compressed()) {
            maxFrames = (std::uint64_t{1} << 32) - 1;
        }
    }
    std::unique_ptr<TraceIndex> index;
    switch (*format) {
        case TraceFormat::Candump:
            index = std::make_unique<TextIndex<CandumpReader>>(path, *format, size, maxFrames,
                                                               kCandumpMaxLine, blocks);
            break;
        case TraceFormat::Asc:
            index = std::make_unique<TextIndex<AscReader>>(path, *format, size, maxFrames,
                                                           kAscMaxLine, blocks);
            break;
        case TraceFormat::Trc:
            index = std::make_unique<TextIndex<TrcReader>>(path, *format, size, maxFrames,
                                                           kTrcMaxLine, blocks);
            break;
        case TraceFormat::Busmaster:
            index = std::make_unique<TextIndex<BusmasterReader>>(path, *format, size, maxFrames,
                                                                 kBusmasterMaxLine, blocks);
            break;
        case TraceFormat::Csv:
        // GVRET files are read by the same CSV reader.
        case TraceFormat::Gvret:
            index = std::make_unique<TextIndex<CsvReader>>(path, *format, size, maxFrames,
                                                           kCsvMaxLine, blocks);
            break;
        case TraceFormat::Blf:
            // BLF ignores maxFrames and always gets the largest table.
            index = std::make_unique<BlfIndex>(path, size);
            break;
        case TraceFormat::Capture:
            // A record takes at least 16 bytes.
            index = std::make_unique<CaptureIndex>(path, size, grows ? maxFrames : size / 16 + 1);
            break;
    }
    // Set before build() runs, so scanEnd() and readForScan see following mode from the first
    // read.
    if (index && grows) {
        index->m_grows = true;
        index->m_following.store(true, std::memory_order_release);
    }
    return index;
}

std::unique_ptr<TraceIndex> TraceIndex::open(const std::string& path,
                                             std::optional<TraceFormat> format, std::string& error,
                                             IndexBlocks blocks) {
    return create(path, format, error, blocks, false);
}

std::unique_ptr<TraceIndex> TraceIndex::openFollowing(const std::string& path,
                                                      std::optional<TraceFormat> format,
                                                      std::string& error, IndexBlocks blocks) {
    return create(path, format, error, blocks, true);
}

// Advances `next` past each batch read and keeps only the selected frames in `out`, in order.
// Batches with nothing selected are skipped. Returns true with at least one frame; false at `end`,
// on a failed read or on an empty one.
bool readSelected(TraceIndex& index, std::uint64_t& next, std::uint64_t end,
                  const FrameSelection* selection, std::vector<TraceFrame>& out,
                  std::size_t batch) {
    while (next < end) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(batch, end - next));
        if (!index.read(next, n, out) || out.empty()) {
            return false;
        }
        const std::uint64_t first = next;
        // `next` moves by the frames actually read before filtering, so it stays the index of the
        // first unread frame.
        next += out.size();
        if (selection) {
            std::size_t kept = 0;
            for (std::size_t j = 0; j < out.size(); ++j) {
                if (selection->selected(first + j)) {
                    // Compacting in place is possible because `kept` never passes `j`.
                    out[kept++] = out[j];
                }
            }
            out.resize(kept);
        }
        if (!out.empty()) {
            return true;
        }
    }
    return false;
}

// Returns an empty string on success or after cancellation; otherwise it returns the first
// failure. finish() is called in every case, so the writer is always closed.
std::string copyFrames(TraceIndex& index, std::uint64_t first, std::uint64_t end,
                       const FrameSelection* selection, TraceWriter& writer,
                       const std::atomic<bool>* cancel, std::atomic<std::uint64_t>* progress) {
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    std::string failure;
    std::vector<TraceFrame> batch;
    std::uint64_t next = first;
    while (!cancelled() && readSelected(index, next, end, selection, batch)) {
        if (!writer.write(batch.data(), batch.size())) {
            break;
        }
        if (progress) {
            progress->store(next - first, std::memory_order_relaxed);
        }
    }
    // A stop short of `end` is blamed on reading only when the writer reported nothing; a writer
    // failure comes from finish() below.
    if (next < end && !cancelled() && writer.error().empty()) {
        failure = "cannot read " + index.path();
    }
    // A read failure found first takes precedence over the writer's own error.
    if (!writer.finish() && failure.empty()) {
        failure = writer.error();
    }
    return failure;
}

// Returns the nearest frame matching the selection, ID and data pattern, searching in 4096-frame
// batches. A forward search includes `from`; a backward one starts at from-1. ID and selection
// come from the index alone; the file is read only when a pattern is given.
std::optional<std::uint64_t> findFrame(TraceIndex& index, std::uint64_t from, bool forward,
                                       std::optional<std::uint32_t> id, const DataPattern& pattern,
                                       const FrameSelection* selection,
                                       const std::atomic<bool>* cancel,
                                       std::atomic<std::uint64_t>* progress) {
    constexpr std::uint64_t kBatch = 4096;
    const std::uint64_t frames = index.frameCount();
    from = std::min(from, frames);
    const auto wanted = [&](std::uint64_t f) {
        // index.key(f) answers from the in-memory arrays, so an ID-only search costs no file
        // reads.
        return (!selection || selection->selected(f)) && (!id || index.key(f).id == *id);
    };
    std::vector<TraceFrame> batch;
    // Frames [lo, hi), taken in the direction of the search.
    std::uint64_t lo = forward ? from : (from > kBatch ? from - kBatch : 0);
    std::uint64_t hi = forward ? std::min(from + kBatch, frames) : from;
    while (lo < hi && !(cancel && cancel->load(std::memory_order_relaxed))) {
        // Only the frames the keys leave are read from the file, and only for a pattern.
        if (!pattern.empty() && !index.read(lo, static_cast<std::size_t>(hi - lo), batch)) {
            return std::nullopt;
        }
        for (std::uint64_t k = 0; k < hi - lo; ++k) {
            const std::uint64_t f = forward ? lo + k : hi - 1 - k;
            // A short read leaves later frames of the batch unmatched by the `f - lo` bound,
            // instead of indexing past `batch`.
            if (wanted(f) &&
                (pattern.empty() || (f - lo < batch.size() && pattern.matches(batch[f - lo])))) {
                return f;
            }
        }
        if (progress) {
            progress->store(forward ? hi - from : from - lo, std::memory_order_relaxed);
        }
        if (forward) {
            lo = hi;
            hi = std::min(hi + kBatch, frames);
        } else {
            hi = lo;
            lo = lo > kBatch ? lo - kBatch : 0;
        }
    }
    return std::nullopt;
}

}  // namespace tarvelo::trace
