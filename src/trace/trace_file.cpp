#include "trace/trace_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "trace/asc.h"
#include "trace/blf.h"
#include "trace/candump.h"
#include "trace/csv.h"
#include "trace/file_lines.h"
#include "trace/trc.h"

namespace tarvelo::trace {

namespace {

constexpr std::size_t kBlock = 1 << 20;

struct Suffix {
    const char* suffix;
    const char* name;
    TraceFormat format;
};
constexpr Suffix kSuffixes[] = {
    {".log", "candump", TraceFormat::Candump}, {".asc", "asc", TraceFormat::Asc},
    {".blf", "blf", TraceFormat::Blf},         {".trc", "trc", TraceFormat::Trc},
    {".csv", "csv", TraceFormat::Csv},         {"", "gvret", TraceFormat::Gvret},
};

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(),
                      s.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

class CandumpWriter final : public TraceWriter {
  public:
    explicit CandumpWriter(BlockFile file) : m_file(std::move(file)) {}
    // Lines are formatted into a local chunk and handed over a chunk at a time.
    bool write(const TraceFrame* frames, std::size_t count) override {
        char chunk[64 * kCandumpMaxLine];
        std::size_t used = 0;
        for (std::size_t i = 0; i < count; ++i) {
            used += formatCandumpLine(frames[i], chunk + used);
            if (used > sizeof chunk - kCandumpMaxLine) {
                if (!m_file.append(chunk, used)) {
                    return false;
                }
                used = 0;
            }
        }
        return used == 0 || m_file.append(chunk, used);
    }
    bool flush() override { return m_file.flush(); }
    bool finish() override { return m_file.close(); }
    const std::string& error() const override { return m_file.error(); }
    std::uint64_t bytesWritten() const override { return m_file.bytes(); }

  private:
    BlockFile m_file;
};

}  // namespace

std::optional<TraceFormat> formatFromPath(std::string_view path) {
    for (const Suffix& s : kSuffixes) {
        if (*s.suffix != '\0' && endsWithIgnoringCase(path, s.suffix)) {
            return s.format;
        }
    }
    return std::nullopt;
}

const char* formatName(TraceFormat format) {
    for (const Suffix& s : kSuffixes) {
        if (s.format == format) {
            return s.name;
        }
    }
    return "?";
}

std::optional<TraceFormat> formatFromName(std::string_view name) {
    for (const Suffix& s : kSuffixes) {
        if (name == s.name || (*s.suffix != '\0' && name == s.suffix + 1)) {
            return s.format;
        }
    }
    return std::nullopt;
}

BlockFile::BlockFile(BlockFile&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr)),
      m_path(std::move(other.m_path)),
      m_buffer(std::move(other.m_buffer)),
      m_error(std::move(other.m_error)),
      m_bytes(other.m_bytes) {}

BlockFile::~BlockFile() {
    if (m_file) {
        std::fclose(m_file);
    }
}

bool BlockFile::open(const std::string& path, std::string& error) {
    m_path = path;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    m_buffer.reserve(kBlock);
    return true;
}

bool BlockFile::fail(const char* what) {
    if (m_error.empty()) {
        m_error = std::string("cannot ") + what + " " + m_path + ": " + std::strerror(errno);
    }
    return false;
}

bool BlockFile::append(const char* data, std::size_t size) {
    if (!m_error.empty() || !m_file) {
        return false;
    }
    m_buffer.append(data, size);
    m_bytes += size;
    return m_buffer.size() < kBlock || flush();
}

bool BlockFile::flush() {
    if (!m_error.empty() || !m_file) {
        return false;
    }
    if (!m_buffer.empty() &&
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size()) {
        return fail("write");
    }
    m_buffer.clear();
    if (std::fflush(m_file) != 0) {
        return fail("write");
    }
    return true;
}

bool BlockFile::close() {
    if (!m_file) {
        return m_error.empty();
    }
    const bool flushed = m_error.empty() && flush();
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!closed && m_error.empty()) {
        fail("close");
    }
    return flushed && closed;
}

std::unique_ptr<TraceWriter> createTraceWriter(const std::string& path, TraceFormat format,
                                               std::string& error) {
    if (format == TraceFormat::Blf) {
        return createBlfWriter(path, error);
    }
    BlockFile file;
    if (!file.open(path, error)) {
        return nullptr;
    }
    if (format == TraceFormat::Asc) {
        return createAscWriter(std::move(file));
    }
    if (format == TraceFormat::Trc) {
        return createTrcWriter(std::move(file));
    }
    if (format == TraceFormat::Csv || format == TraceFormat::Gvret) {
        return createCsvWriter(std::move(file), format == TraceFormat::Gvret);
    }
    return std::make_unique<CandumpWriter>(std::move(file));
}

namespace {

// Calls `line` for every line of `path` (without its line end, numbered from 1),
// reading in blocks; a line longer than `maxLine` is handed over as kOverlongLine.
bool forEachLine(const std::string& path, std::size_t maxLine, std::string& error,
                 const std::function<void(std::string_view, std::uint64_t)>& line) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    LineWalk walk;
    walk.maxLine = maxLine;
    walk.block = kBlock;
    const bool ok =
        walkFileLines(in, walk, [&](std::string_view text, std::uint64_t number, std::uint64_t) {
            line(text, number);
            return true;
        });
    std::fclose(in);
    if (!ok) {
        error = "cannot read " + path + ": " + std::strerror(errno);
    }
    return ok;
}

// A text file through one of the formats' line readers.
template <class Reader>
void readLinesWith(const std::string& path, std::size_t maxLine, ReadSummary& summary,
                   const std::function<void(const TraceFrame&)>& sink) {
    Reader reader;
    std::uint64_t size = 0;
    forEachLine(path, maxLine, summary.error, [&](std::string_view text, std::uint64_t number) {
        const std::uint64_t before = summary.skipped.skipped;
        reader.line(text, number, sink, summary.skipped);
        if (before == 0 && summary.skipped.skipped > 0) {
            summary.skipped.keepFirstSkipped(text);
        }
        size += text.size() + 1;
    });
    if (summary.error.empty()) {
        summary.skipped.finishText(summary.frames, size);
    }
}

}  // namespace

bool seekFile(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

ReadSummary readTraceFile(const std::string& path, TraceFormat format,
                          const std::function<void(const TraceFrame&)>& sink) {
    ReadSummary summary;
    auto counted = [&](const TraceFrame& f) {
        ++summary.frames;
        sink(f);
    };
    switch (format) {
        case TraceFormat::Candump:
            readLinesWith<CandumpReader>(path, kCandumpMaxLine, summary, counted);
            break;
        case TraceFormat::Asc:
            readLinesWith<AscReader>(path, kAscMaxLine, summary, counted);
            break;
        case TraceFormat::Trc:
            readLinesWith<TrcReader>(path, kTrcMaxLine, summary, counted);
            break;
        case TraceFormat::Csv:
        case TraceFormat::Gvret:
            readLinesWith<CsvReader>(path, kCsvMaxLine, summary, counted);
            break;
        case TraceFormat::Blf: {
            std::FILE* in = std::fopen(path.c_str(), "rb");
            if (!in) {
                summary.error = "cannot open " + path + ": " + std::strerror(errno);
                break;
            }
            readBlf([in](char* out, std::size_t size) { return std::fread(out, 1, size, in); },
                    counted, summary.skipped);
            if (std::ferror(in)) {
                summary.error = "cannot read " + path + ": " + std::strerror(errno);
            }
            std::fclose(in);
            break;
        }
    }
    return summary;
}

}  // namespace tarvelo::trace
