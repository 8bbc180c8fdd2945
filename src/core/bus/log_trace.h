// Frames of the program as trace frames: what the bus worker hands its subscribers,
// and what "另存为跟踪文件" writes of the rows the list shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "can/can_backend.h"
#include "core/bus/frame_log.h"
#include "trace/trace_file.h"
#include "trace/trace_frame.h"

namespace tarvelo {

// A backend's frame as a trace frame of `channel`, sent by us or received.
trace::TraceFrame traceFrameOf(const CanFrame& frame, int channel, std::int64_t timeNs, bool sent);

// Rows 0 .. rows-1 of the log (the rows the list shows), in time order across the
// channels. Refused sends never crossed the bus and are left out.
std::vector<trace::TraceFrame> logAsTraceFrames(const FrameLog& log, std::int32_t rows);

// Writes those frames to `path`; the file system's reason when it cannot.
std::optional<std::string> saveLogAsTrace(const FrameLog& log, std::int32_t rows,
                                          const std::string& path, trace::TraceFormat format);

}  // namespace tarvelo
