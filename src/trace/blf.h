// The Vector BLF format (binary logging format), read and written.
//
// Layout (little-endian throughout):
//   file      = header *object
//   header    = "LOGG" u32 header size (144) ... u64 file size, u64 uncompressed size,
//               u32 object count, u32 objects read, SYSTEMTIME start, SYSTEMTIME stop
//               (SYSTEMTIME: eight u16 year, month, weekday, day, hour, minute,
//               second, milliseconds; local time)
//   object    = "LOBJ" u16 header size, u16 header version, u32 object size,
//               u32 object type, then for header version 1: u32 flags (1: time in
//               10 us, 2: in ns), u16 client, u16 object version, u64 time since the
//               start; version 2 adds a status byte and an original time
//   container = object of type 10 after a 16-byte base header: u16 method (0 stored,
//               2 zlib), 6 bytes, u32 uncompressed size, 4 bytes, then the data; the
//               data is a stream of objects that may straddle containers
//   Frame objects read: CAN message 1 and 86 (u16 channel from 1, u8 flags: 0x01 sent,
//   0x80 remote; u8 dlc, u32 id with bit 31 extended, 8 data bytes), CAN FD 100
//   (... u32 frame length, u8 bit count, u8 FD flags 1 EDL 2 BRS 4 ESI, u8 valid
//   bytes, 5 bytes, 64 data bytes), CAN FD 101 (u8 channel, u8 dlc, u8 valid bytes,
//   u8 tx count, u32 id, u32 frame length, u32 flags 0x1000 EDL 0x2000 BRS 0x4000
//   ESI 0x0010 remote, ..., u8 direction at 34, data after the 40-byte fixed part),
//   CAN error frame 73 (u16 channel, ..., u8 dlc at 10, u32 id at 16, 8 bytes at 24).
//   Other objects are passed over.
//
// The writer writes objects 1, 100 and 73 with nanosecond times into zlib containers
// of 128 KiB, and completes the header (counts, sizes, start and stop) when finished.
// A damaged object or container is skipped and counted by its byte offset; a file cut
// short yields every whole frame before the cut.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trace/trace_file.h"
#include "trace/trace_frame.h"

namespace tarvelo::trace {

// Reads a BLF file one top-level object (a container, mostly) at a time, so that a
// reader can stop between objects and go on later from a saved state (the trace index
// keeps such states).
class BlfReader {
  public:
    using Read = std::function<std::size_t(char*, std::size_t)>;
    using Sink = std::function<void(const TraceFrame&)>;

    // The file header; false (the file counted as skipped at 0) when it is no BLF.
    bool begin(const Read& read, SkipReport& skipped);
    // The next top-level object; false at the end of the file (or where it is broken
    // beyond reading on).
    bool step(const Read& read, const Sink& sink, SkipReport& skipped);

    // Where the next top-level object starts, with what the reader holds between
    // objects: the start time and the part of an object that continues in the next
    // container.
    struct State {
        std::uint64_t offset = 0;
        std::int64_t startNs = 0;
        std::string pending;
    };
    State state() const;
    void restore(const State& state);

  private:
    std::uint64_t m_offset = 0;
    std::int64_t m_startNs = 0;
    std::string m_stream;    // decompressed objects not yet parsed
    std::string m_object;    // scratch
    std::string m_inflated;  // scratch
};

// Reads a BLF file from `read(buffer, size)` (returning the bytes read, 0 at its end).
void readBlf(const std::function<std::size_t(char*, std::size_t)>& read,
             const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped);
std::vector<TraceFrame> readBlf(const std::string& bytes, SkipReport& skipped);

std::unique_ptr<TraceWriter> createBlfWriter(BlockFile file);

}  // namespace tarvelo::trace
