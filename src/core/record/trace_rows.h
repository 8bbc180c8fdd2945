// The rows of a trace window: the live list's nine columns, with the same texts for
// the frames the live list can show, and the absolute time as date and time of day.
// FD and error frames, which the live list never holds, get texts in the same style.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Where "转到" goes, as a time: "12:03:15.200" (a time of day on the day of `startNs`, or
// the day after when that is earlier than the start), "+63.2" or "+63.2 s" (seconds
// after the start). Nothing for any other text.
std::optional<std::int64_t> parseGoToTime(std::string_view text, std::int64_t startNs);

// What an error frame (SocketCAN's layout: its class in the identifier, details in the
// data) announced, in words: "填充错误" ("stuff error"), "应答错误, 总线关闭".
std::string errorFrameText(const trace::TraceFrame& frame);

// Everything about one frame, a line a field, for the details pane.
std::string traceFrameDetails(const trace::TraceFrame& frame, std::int64_t startNs);

}  // namespace tarvelo
