// Trace files on disk: which format a name stands for, a writer for each format, and
// reading a whole file through its format's reader.
//
// Writers buffer in memory and write in large blocks; every failure of the file
// system (a full disk, a vanished folder) is kept as the writer's error, after which
// it writes nothing more. finish() completes the file so that readers take it whole
// (trailers, counts) and closes it; what was written before an error stays readable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trace/trace_frame.h"

namespace tarvelo::trace {

// Csv is the plain CSV for spreadsheets; Gvret the CSV that SavvyCAN reads and writes
// (also .csv: readers tell the two apart by the header, writers need the name).
enum class TraceFormat { Candump, Asc, Blf, Trc, Csv, Gvret };

// By the name's suffix, case ignored: .log .asc .blf .trc .csv.
std::optional<TraceFormat> formatFromPath(std::string_view path);
// "candump", "asc", "blf", "trc", "csv", "gvret"; and back (also by suffix: "log").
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
    // Bytes handed to the file so far (the file's size once finished).
    virtual std::uint64_t bytesWritten() const = 0;
};

// Creates (or replaces) `path` in `format`; nullptr with a one-line `error` when the
// file cannot be created or the format cannot be written yet.
std::unique_ptr<TraceWriter> createTraceWriter(const std::string& path, TraceFormat format,
                                               std::string& error);

struct ReadSummary {
    std::uint64_t frames = 0;
    SkipReport skipped;
    std::string error;  // the file could not be read at all
};

// Every frame of `path` in file order, read in blocks (memory stays bounded whatever
// the file's size).
ReadSummary readTraceFile(const std::string& path, TraceFormat format,
                          const std::function<void(const TraceFrame&)>& sink);

// A file written in large blocks through the C library, keeping the first error.
class BlockFile {
  public:
    BlockFile() = default;
    BlockFile(BlockFile&& other) noexcept;
    BlockFile& operator=(BlockFile&&) = delete;
    ~BlockFile();
    bool open(const std::string& path, std::string& error);
    bool append(const char* data, std::size_t size);
    bool flush();
    bool close();
    const std::string& error() const { return m_error; }
    std::uint64_t bytes() const { return m_bytes; }

  private:
    bool fail(const char* what);
    std::FILE* m_file = nullptr;
    std::string m_path;
    std::string m_buffer;
    std::string m_error;
    std::uint64_t m_bytes = 0;
};

}  // namespace tarvelo::trace
