// The rows of a trace window: the live list's nine columns, with the same texts for
// the frames the live list can show, and the absolute time as date and time of day.
// FD and error frames, which the live list never holds, get texts in the same style.
#pragma once

#include <cstdint>
#include <string>

#include "trace/trace_frame.h"

namespace tarvelo {

// The live list's columns (LogColumn's order), then the date and time.
enum TraceColumn : int { kTraceColumnDateTime = 9, kTraceColumnCount };

// Column `column` of `frame` shown as row `sequence`; times are shown from `startNs`
// (the trace's first frame) in the live list's 0.1 ms steps.
std::string traceCell(std::uint64_t sequence, const trace::TraceFrame& frame, int column,
                      std::int64_t startNs);

// "2026-12-12 19:03:15.200123" in the machine's time zone.
std::string traceDateTime(std::int64_t timeNs);

// Everything about one frame, a line a field, for the details pane.
std::string traceFrameDetails(const trace::TraceFrame& frame, std::int64_t startNs);

}  // namespace tarvelo
