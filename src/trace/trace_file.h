// Trace files on disk: which format a name stands for, a writer for each format, and
// reading a whole file through its format's reader.
//
// Writers buffer in memory and write in large blocks; every failure of the file
// system (a full disk, a vanished folder) is kept as the writer's error, after which
// it writes nothing more. finish() completes the file so that readers take it whole
// (trailers, counts) and closes it. After an error the file ends with the last whole
// line or object that reached it, and framesStored() counts exactly those frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace_frame.h"

namespace tarvelo::trace {

// Csv is the plain CSV for spreadsheets; Gvret the CSV that SavvyCAN reads and writes
// (also .csv: readers tell the two apart by the header, writers need the name).
// Busmaster: the BUSMASTER tool's logs, read only; they are .log files like candump's
// and told apart by their first line (formatOfContent).
enum class TraceFormat { Candump, Asc, Blf, Trc, Csv, Gvret, Capture, Busmaster };

// By the name's suffix, case ignored: .log .asc .blf .trc .csv, each also with .gz
// after it ("run.asc.gz"). Readers take gzip-compressed files whatever their name.
std::optional<TraceFormat> formatFromPath(std::string_view path);
// "candump", "asc", "blf", "trc", "csv", "gvret", "capture", "busmaster"; and back
// (also by suffix: "log").
const char* formatName(TraceFormat format);
std::optional<TraceFormat> formatFromName(std::string_view name);

class TraceWriter {
  public:
    virtual ~TraceWriter() = default;
    // False once the file cannot be written; error() says why.
    virtual bool write(const TraceFrame* frames, std::size_t count) = 0;
    // Hands what is buffered to the file (a recording does this when it is idle).
    virtual bool flush() = 0;
    virtual bool finish() = 0;
    virtual const std::string& error() const = 0;
    // Bytes given to the writer so far (the file's size once finished without error).
    virtual std::uint64_t bytesWritten() const = 0;
    // What the file holds: bytes and frames handed to the system, whole lines or
    // objects only (less than given while a block waits in memory, or after an error).
    virtual std::uint64_t bytesStored() const = 0;
    virtual std::uint64_t framesStored() const = 0;
    // The name a channel had in the file read (candump's "vcan0"): a format that
    // carries names writes that channel's frames under it; the others number channels.
    virtual void nameChannel(std::uint8_t channel, const std::string& name) {
        (void)channel;
        (void)name;
    }
    // What the format cannot carry and was left out, as one line ("12 error frames not
    // written: GVRET has no error frames"); empty when every frame was written.
    virtual std::string leftOut() const { return {}; }
};

// Creates (or replaces) `path` in `format`; nullptr with a one-line `error` when the
// file cannot be created or the format cannot be written yet. A name ending in .gz is
// gzip-compressed when finished (until then the trace grows beside it, in NAME.part).
std::unique_ptr<TraceWriter> createTraceWriter(const std::string& path, TraceFormat format,
                                               std::string& error);
// The same, always plain, whatever the name.
std::unique_ptr<TraceWriter> createPlainTraceWriter(const std::string& path, TraceFormat format,
                                                    std::string& error);

struct ReadSummary {
    TraceFormat format = TraceFormat::Candump;  // the format the file was read in
    std::uint64_t frames = 0;
    SkipReport skipped;
    std::string error;  // the file could not be read at all
};

// A channel's name in a file that names them, told before the channel's first frame.
using ChannelNamed = std::function<void(std::uint8_t channel, const std::string& name)>;

// The format `path` holds when its name (or the user) says `named`: a .log file that
// begins like a BUSMASTER log is one, whatever it was named; otherwise `named`.
TraceFormat formatOfContent(const std::string& path, TraceFormat named);

// Every frame of `path` in file order, in the format formatOfContent says, read in
// blocks (memory stays bounded whatever the file's size).
ReadSummary readTraceFile(const std::string& path, TraceFormat format,
                          const std::function<void(const TraceFrame&)>& sink,
                          const ChannelNamed& named = {});

// A file written in large blocks, in units: a unit (a line, a header, a BLF
// container) is whole once endUnit() is called, and the file only ever ends between
// units. A write the system takes only in part (a full disk) is cut back to the last
// whole unit, so the file holds exactly bytes() bytes and frames() frames. The first
// error is kept; nothing is appended after it.
class BlockFile {
  public:
    BlockFile() = default;
    BlockFile(BlockFile&& other) noexcept;
    BlockFile& operator=(BlockFile&&) = delete;
    ~BlockFile();
    bool open(const std::string& path, std::string& error);
    // Part of the current unit.
    bool append(const char* data, std::size_t size);
    // The unit appended since the last call is whole and completes `frames` frames; a
    // full block goes to the file.
    bool endUnit(std::uint32_t frames);
    // Hands the whole units waiting in memory to the file.
    bool flush();
    // Writes over bytes already in the file (a header completed at the end); false
    // when the file does not hold them.
    bool writeAt(std::uint64_t offset, const char* data, std::size_t size);
    bool close();
    const std::string& error() const { return m_error; }
    std::uint64_t appended() const { return m_appended; }
    std::uint64_t bytes() const { return m_stored; }
    std::uint64_t frames() const { return m_storedFrames; }

  private:
    bool fail(const char* what, int error);
    // A unit's end in the buffer, and the frames the buffer completes up to it.
    struct UnitEnd {
        std::uint32_t end;
        std::uint32_t frames;
    };
    int m_fd = -1;
    std::string m_path;
    std::string m_buffer;
    std::vector<UnitEnd> m_units;
    std::string m_error;
    std::uint64_t m_appended = 0;
    std::uint64_t m_stored = 0;
    std::uint64_t m_storedFrames = 0;
};

}  // namespace tarvelo::trace
