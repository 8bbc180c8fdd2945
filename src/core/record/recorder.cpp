/*
 * Runs a recording on its own writer thread. start() creates the first trace writer, subscribes a
 * ring to the fan-out and launches run(), which calls drainOnce() again and again. Each call pops
 * a batch, drops what the filter rejects, passes the rest through the time-order window and writes
 * what it releases. drainOnce() also enforces the live size limit and rolls over to numbered files
 * through nextFile(). Only m_status is shared with the interface thread, under m_mutex. stop()
 * unsubscribes, wakes and joins the thread, then finishes the last file.
 */
#include "core/record/recorder.h"

#include <chrono>
#include <cstdio>

namespace tarvelo {

namespace {

// Frames popped per drainOnce(); m_batch is allocated once with this size.
constexpr std::size_t kBatch = 4096;
constexpr std::chrono::milliseconds kIdleFlush{500};

// Stands in for a next file that could not be created: writes nothing, says why.
class FailedWriter final : public trace::TraceWriter {
  public:
    explicit FailedWriter(std::string error) : m_error(std::move(error)) {}
    bool write(const trace::TraceFrame*, std::size_t) override { return false; }
    bool flush() override { return false; }
    bool finish() override { return false; }
    const std::string& error() const override { return m_error; }
    std::uint64_t bytesWritten() const override { return 0; }
    std::uint64_t bytesStored() const override { return 0; }
    std::uint64_t framesStored() const override { return 0; }

  private:
    std::string m_error;
};

}  // namespace

Recorder::Recorder(FrameFanout& fanout, std::int64_t reorderWindowNs)
    : m_fanout(fanout),
      m_batch(std::make_unique<trace::TraceFrame[]>(kBatch)),
      m_reorderWindowNs(reorderWindowNs) {}

Recorder::~Recorder() {
    stop();
}

// ("run.log", 2) gives "run-002.log", ("run.asc.gz", 3) gives "run-003.asc.gz", and ("a.d/run", 2)
// gives "a.d/run-002", because a dot before the last slash is not a suffix.
std::string Recorder::splitPath(const std::string& path, std::uint32_t number) {
    if (number <= 1) {
        return path;
    }
    const std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.rfind('.');
    // A compressed trace's two suffixes stay together: run-002.asc.gz.
    if (dot != std::string::npos && dot > 0 && path.size() - dot == 3 &&
        (path.compare(dot, 3, ".gz") == 0 || path.compare(dot, 3, ".GZ") == 0)) {
        const std::size_t inner = path.rfind('.', dot - 1);
        if (inner != std::string::npos && (slash == std::string::npos || inner > slash)) {
            dot = inner;
        }
    }
    const bool hasSuffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    char counter[16];
    // %03u pads to three digits; numbers above 999 simply use more.
    std::snprintf(counter, sizeof counter, "-%03u", number);
    return hasSuffix ? path.substr(0, dot) + counter + path.substr(dot) : path + counter;
}

bool Recorder::start(const std::string& path, trace::TraceFormat format, std::string& error,
                     Split split, const trace::FrameFilter& filter) {
    // Any recording already running ends first; if the new writer cannot be created, m_status
    // stays as stop() left it.
    stop();
    m_writer = trace::createTraceWriter(path, format, error);
    if (!m_writer) {
        return false;
    }
    m_basePath = path;
    m_format = format;
    m_split = split;
    m_filter = filter;
    m_closedBytes = 0;
    m_closedFrames = 0;
    // A fresh window for each recording, so nothing held from an earlier one is written into this
    // file.
    m_order = TimeOrder{m_reorderWindowNs, kRingFrames};
    m_fileStarted = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        m_status = Status{};
        m_status.recording = true;
        m_status.path = path;
        m_status.files = 1;
    }
    // Subscribed only once the writer and status are ready, and the thread is created last so it
    // sees all of the above. m_live.extras is read here, hence setLive() before start().
    m_ring = m_fanout.subscribe(kRingFrames, 0, m_live.extras);
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void Recorder::stop() {
    if (m_thread.joinable()) {
        // No new frames from here on; the thread writes what is left and ends.
        m_fanout.unsubscribe(m_ring);
        m_thread.request_stop();
        { std::lock_guard lock(m_waitMutex); }
        m_wait.notify_all();
        m_thread.join();
    }
    if (m_writer) {
        // If run() already ended on a failure, m_status.error holds that cause and is kept.
        const bool finished = m_writer->finish();
        std::lock_guard lock(m_mutex);
        if (!finished && m_status.error.empty()) {
            m_status.error = m_writer->error();
        }
        noteStored();
        m_status.recording = false;
        m_writer.reset();
    }
    m_ring.reset();
}

Recorder::Status Recorder::status() const {
    std::lock_guard lock(m_mutex);
    Status s = m_status;
    if (m_ring) {
        s.dropped = m_ring->dropped();
    }
    return s;
}

bool Recorder::drainOnce(std::size_t& taken, bool all) {
    taken = m_ring->pop(m_batch.get(), kBatch);
    // The frames the filter passes, moved up in place.
    std::size_t kept = taken;
    // Example: 10 popped and 7 matching move to slots 0-6, and filtered grows by 3.
    if (!m_filter.passesAll()) {
        kept = 0;
        for (std::size_t i = 0; i < taken; ++i) {
            if (m_filter.matches(m_batch[i])) {
                m_batch[kept++] = m_batch[i];
            }
        }
    }
    m_order.add(m_batch.get(), kept);
    m_ready.clear();
    // With `all` the whole window is released; otherwise only frames that have waited out the
    // window by the current system-clock time are released.
    if (all) {
        m_order.releaseAll(m_ready);
    } else {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        m_order.release(now, m_ready);
    }
    bool ok = m_ready.empty() || m_writer->write(m_ready.data(), m_ready.size());
    if (ok && m_live.limitBytes > 0 && m_writer->bytesWritten() >= m_live.limitBytes) {
        ok = false;
        std::lock_guard lock(m_mutex);
        // The message uses integer division: 5'000'000 shows as "5 MB", 1'500'000 as "1 MB", and
        // 999'999 as "999999 bytes".
        const std::uint64_t limit = m_live.limitBytes;
        m_status.error = "the file reached its size limit of " +
                         (limit >= 1'000'000 ? std::to_string(limit / 1'000'000) + " MB"
                                             : std::to_string(limit) + " bytes");
    }
    {
        // Updated even after a failed write, so status() covers the last batch.
        std::lock_guard lock(m_mutex);
        m_status.filtered += taken - kept;
        m_status.late = m_order.late();
        noteStored();
    }
    if (!ok) {
        return false;
    }
    // Checked once per batch and only after a successful write, so a file can pass its split size
    // by what one batch adds.
    const bool full = m_split.bytes > 0 && m_writer->bytesWritten() >= m_split.bytes;
    const bool old = m_split.seconds > 0 && std::chrono::steady_clock::now() - m_fileStarted >=
                                                std::chrono::seconds(m_split.seconds);
    return (!full && !old) || nextFile();
}

bool Recorder::nextFile() {
    if (!m_writer->finish()) {
        return false;
    }
    // The finished file's totals move into the closed sums before its writer is replaced.
    m_closedBytes += m_writer->bytesStored();
    m_closedFrames += m_writer->framesStored();
    std::uint32_t number = 0;
    {
        std::lock_guard lock(m_mutex);
        // The count rises before the name is made, so the second file is number 2, "-002".
        number = ++m_status.files;
    }
    const std::string path = splitPath(m_basePath, number);
    std::string error;
    auto next = trace::createTraceWriter(path, m_format, error);
    if (!next) {
        // The files so far are complete; the recording ends with the reason.
        m_writer = std::make_unique<FailedWriter>(error);
        return false;
    }
    m_writer = std::move(next);
    m_fileStarted = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    m_status.path = path;
    return true;
}

void Recorder::run(std::stop_token stop) {
    std::size_t written = 0;
    auto lastFlush = std::chrono::steady_clock::now();
    // `written` is what the ring gave this pass, so zero means it was empty; the loop ends only
    // when a drain fails.
    for (;;) {
        if (!drainOnce(written)) {
            break;
        }
        if (m_live.flushEvery.count() > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastFlush >= m_live.flushEvery) {
                lastFlush = now;
                if (!m_writer->flush()) {
                    break;
                }
            }
        }
        if (written == 0) {
            if (stop.stop_requested()) {
                // The ring is empty and no more comes: what the window still holds.
                if (drainOnce(written, true)) {
                    return;  // all written; stop() completes the file
                }
                break;
            }
            // Idle: what is buffered goes to the file every so often, so that it is on
            // disk (and a full disk is noticed) without waiting for a full block, and a
            // BLF's containers do not become tiny on a quiet bus.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastFlush >= kIdleFlush) {
                lastFlush = now;
                if (!m_writer->flush()) {
                    break;
                }
            }
            // Nothing waiting: look again shortly (the worker is never slowed by a
            // wake-up call).
            std::unique_lock lock(m_waitMutex);
            // Waits at most 20 ms and wakes early once a stop is requested and stop() notifies.
            m_wait.wait_for(lock, std::chrono::milliseconds(20),
                            [&] { return stop.stop_requested(); });
        }
    }
    // The file cannot take more: the recording ends here, with what was written.
    m_fanout.unsubscribe(m_ring);
    const bool finished = m_writer->finish();
    (void)finished;
    std::lock_guard lock(m_mutex);
    if (m_status.error.empty()) {
        m_status.error = m_writer->error();
    }
    noteStored();
    m_status.recording = false;
}

void Recorder::noteStored() {
    m_status.frames = m_closedFrames + m_writer->framesStored();
    m_status.bytes = m_closedBytes + m_writer->bytesStored();
}

}  // namespace tarvelo
