#include "core/recorder.h"

#include <chrono>

namespace tarvelo {

namespace {
constexpr std::size_t kBatch = 4096;
}  // namespace

Recorder::Recorder(FrameFanout& fanout)
    : m_fanout(fanout), m_batch(std::make_unique<trace::TraceFrame[]>(kBatch)) {}

Recorder::~Recorder() {
    stop();
}

bool Recorder::start(const std::string& path, trace::TraceFormat format, std::string& error) {
    stop();
    m_writer = trace::createTraceWriter(path, format, error);
    if (!m_writer) {
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_status = Status{};
        m_status.recording = true;
        m_status.path = path;
    }
    m_ring = m_fanout.subscribe(kRingFrames);
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void Recorder::stop() {
    if (m_thread.joinable()) {
        // No new frames from here on; the thread writes what is left and ends.
        m_fanout.unsubscribe(m_ring);
        m_thread.request_stop();
        m_thread.join();
    }
    if (m_writer) {
        const bool finished = m_writer->finish();
        std::lock_guard lock(m_mutex);
        if (!finished && m_status.error.empty()) {
            m_status.error = m_writer->error();
        }
        m_status.bytes = m_writer->bytesWritten();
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

bool Recorder::drainOnce(std::size_t& written) {
    written = m_ring->pop(m_batch.get(), kBatch);
    if (written == 0) {
        return true;
    }
    const bool ok = m_writer->write(m_batch.get(), written);
    std::lock_guard lock(m_mutex);
    if (ok) {
        m_status.frames += written;
    }
    m_status.bytes = m_writer->bytesWritten();
    return ok;
}

void Recorder::run(std::stop_token stop) {
    std::size_t written = 0;
    for (;;) {
        if (!drainOnce(written)) {
            break;
        }
        if (written == 0) {
            if (stop.stop_requested()) {
                return;  // all written; stop() completes the file
            }
            // Idle: what is buffered goes to the file, so that it is on disk (and a
            // full disk is noticed) without waiting for a full block.
            if (!m_writer->flush()) {
                break;
            }
            // Nothing waiting: look again shortly (the worker is never slowed by a
            // wake-up call).
            std::unique_lock lock(m_waitMutex);
            m_wait.wait_for(lock, stop, std::chrono::milliseconds(20), [] { return false; });
        }
    }
    // The file cannot take more: the recording ends here, with what was written.
    m_fanout.unsubscribe(m_ring);
    const bool finished = m_writer->finish();
    (void)finished;
    std::lock_guard lock(m_mutex);
    m_status.error = m_writer->error();
    m_status.recording = false;
}

}  // namespace tarvelo
