#include "core/bus/log_trace.h"

#include <algorithm>

namespace tarvelo {

trace::TraceFrame traceFrameOf(const CanFrame& frame, int channel, std::int64_t timeNs, bool sent) {
    trace::TraceFrame f = frame;
    f.timeNs = timeNs;
    f.channel = static_cast<std::uint8_t>(channel);
    f.flags = static_cast<std::uint8_t>((f.flags & ~(trace::kTx | trace::kSendFailed)) |
                                        (sent ? trace::kTx : 0));
    if (!f.has(trace::kFd)) {
        f.dlc = std::min<std::uint8_t>(f.dlc, 15);  // a driver's length byte as a DLC code
    }
    if (f.has(trace::kRemote)) {
        f.data = {};  // a remote frame carries no data bytes, whatever the sender kept
    }
    return f;
}

std::vector<trace::TraceFrame> logAsTraceFrames(const FrameLog& log, std::int32_t rows) {
    std::vector<trace::TraceFrame> frames;
    rows = std::clamp<std::int32_t>(rows, 0, FrameLog::kCapacity);
    frames.reserve(static_cast<std::size_t>(rows));
    for (std::int32_t r = 0; r < rows; ++r) {
        const LogEntry e = log.read(r);
        if (e.direction != Direction::SendFailed) {
            frames.push_back(
                traceFrameOf(e.frame, e.channel, e.timeNs, e.direction == Direction::Sent));
        }
    }
    // The list holds frames in the order the worker read them, one channel's batch
    // after the other's; a trace is in time order.
    std::stable_sort(
        frames.begin(), frames.end(),
        [](const trace::TraceFrame& a, const trace::TraceFrame& b) { return a.timeNs < b.timeNs; });
    return frames;
}

std::optional<std::string> saveLogAsTrace(const FrameLog& log, std::int32_t rows,
                                          const std::string& path, trace::TraceFormat format) {
    std::string error;
    auto writer = trace::createTraceWriter(path, format, error);
    if (!writer) {
        return error;
    }
    const std::vector<trace::TraceFrame> frames = logAsTraceFrames(log, rows);
    const bool written = writer->write(frames.data(), frames.size());
    if (!writer->finish() || !written) {
        return writer->error();
    }
    return std::nullopt;
}

}  // namespace tarvelo
