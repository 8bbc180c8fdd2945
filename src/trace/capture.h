// The capture format (.tvcap): the live capture's session files, written as frames
// arrive and read like any trace, also while they grow. Compact and exact: every
// field of a trace frame, refused sends included, at 16 bytes plus the data bytes.
//
// Layout (little-endian throughout):
//   file   = header *record
//   header = "TVCAP\r\n" 0x1A, u16 version (1), u16 header size (16), u32 0
//   record = u8 length (data bytes the frame has, 0..64; a remote frame's requested
//            length), u8 flags (FrameFlag bits), u8 channel, u8 dlc, u32 id,
//            i64 time (ns since 1970 UTC), then the data bytes (none for a remote
//            frame)
// A record whose fields are out of CAN's limits ends the reading there (counted and
// said by its byte offset): the format has no way to find the next record. A file
// that ends inside a record yields every whole record before it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trace/trace_file.h"
#include "trace/trace_frame.h"

namespace tarvelo::trace {

inline constexpr std::size_t kCaptureHeaderSize = 16;
inline constexpr std::size_t kCaptureRecordHead = 16;

// Reads a capture file a record at a time, so that a reader can stop anywhere between
// records and go on later from a saved state (the trace index keeps such states).
class CaptureReader {
  public:
    using Read = std::function<std::size_t(char*, std::size_t)>;
    using Sink = std::function<void(const TraceFrame&)>;

    // The file header; false (the file counted as skipped at 0) when it is no capture.
    bool begin(const Read& read, SkipReport& skipped);
    // Up to `max` records; false at the end of the file (or at a damaged record).
    bool step(const Read& read, const Sink& sink, SkipReport& skipped, std::size_t max = 4096);

    // Where the next record starts.
    std::uint64_t offset() const { return m_offset; }
    void restore(std::uint64_t offset) { m_offset = offset; }

  private:
    std::uint64_t m_offset = 0;
};

// Every frame of a capture file from `read(buffer, size)` (returning the bytes read,
// 0 at its end).
void readCapture(const CaptureReader::Read& read, const CaptureReader::Sink& sink,
                 SkipReport& skipped);
std::vector<TraceFrame> readCapture(const std::string& bytes, SkipReport& skipped);

// One frame as its record; the bytes appended to `out`.
void appendCaptureRecord(const TraceFrame& frame, std::string& out);

std::unique_ptr<TraceWriter> createCaptureWriter(BlockFile file);

}  // namespace tarvelo::trace
