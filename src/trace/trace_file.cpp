#include "trace/trace_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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
        std::uint32_t lines = 0;
        for (std::size_t i = 0; i < count; ++i) {
            used += formatCandumpLine(frames[i], chunk + used);
            ++lines;
            if (used > sizeof chunk - kCandumpMaxLine) {
                if (!m_file.append(chunk, used) || !m_file.endUnit(lines)) {
                    return false;
                }
                used = 0;
                lines = 0;
            }
        }
        return used == 0 || (m_file.append(chunk, used) && m_file.endUnit(lines));
    }
    bool flush() override { return m_file.flush(); }
    bool finish() override { return m_file.close(); }
    const std::string& error() const override { return m_file.error(); }
    std::uint64_t bytesWritten() const override { return m_file.appended(); }
    std::uint64_t bytesStored() const override { return m_file.bytes(); }
    std::uint64_t framesStored() const override { return m_file.frames(); }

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

namespace {

int openForWriting(const std::string& path) {
#ifdef _WIN32
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
}

long writeSome(int fd, const char* data, std::size_t size) {
#ifdef _WIN32
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
#else
    return static_cast<long>(::write(fd, data, size));
#endif
}

// All of `data`, or the errno of the failure with `done` bytes of it written.
bool writeAll(int fd, const char* data, std::size_t size, std::size_t& done, int& error) {
    done = 0;
    while (done < size) {
        const long n = writeSome(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n == 0 ? ENOSPC : errno;
            return false;
        }
    }
    return true;
}

bool cutTo(int fd, std::uint64_t size) {
#ifdef _WIN32
    return _chsize_s(fd, static_cast<__int64>(size)) == 0;
#else
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
#endif
}

bool seekTo(int fd, std::uint64_t offset, int whence) {
#ifdef _WIN32
    return _lseeki64(fd, static_cast<__int64>(offset), whence) >= 0;
#else
    return ::lseek(fd, static_cast<off_t>(offset), whence) >= 0;
#endif
}

int closeFile(int fd) {
#ifdef _WIN32
    return _close(fd);
#else
    return ::close(fd);
#endif
}

}  // namespace

BlockFile::BlockFile(BlockFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_buffer(std::move(other.m_buffer)),
      m_units(std::move(other.m_units)),
      m_error(std::move(other.m_error)),
      m_appended(other.m_appended),
      m_stored(other.m_stored),
      m_storedFrames(other.m_storedFrames) {}

BlockFile::~BlockFile() {
    if (m_fd >= 0) {
        closeFile(m_fd);
    }
}

bool BlockFile::open(const std::string& path, std::string& error) {
    m_path = path;
    m_fd = openForWriting(path);
    if (m_fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    m_buffer.reserve(kBlock + 4096);
    return true;
}

bool BlockFile::fail(const char* what, int error) {
    if (m_error.empty()) {
        m_error = std::string("cannot ") + what + " " + m_path + ": " + std::strerror(error);
    }
    return false;
}

bool BlockFile::append(const char* data, std::size_t size) {
    if (!m_error.empty() || m_fd < 0) {
        return false;
    }
    m_buffer.append(data, size);
    m_appended += size;
    return true;
}

bool BlockFile::endUnit(std::uint32_t frames) {
    if (!m_error.empty() || m_fd < 0) {
        return false;
    }
    const std::uint32_t before = m_units.empty() ? 0 : m_units.back().frames;
    m_units.push_back(UnitEnd{static_cast<std::uint32_t>(m_buffer.size()), before + frames});
    return m_buffer.size() < kBlock || flush();
}

bool BlockFile::flush() {
    if (!m_error.empty() || m_fd < 0) {
        return false;
    }
    if (m_units.empty()) {
        return true;
    }
    const UnitEnd whole = m_units.back();
    std::size_t done = 0;
    int error = 0;
    if (!writeAll(m_fd, m_buffer.data(), whole.end, done, error)) {
        // The file keeps the whole units the system took; a cut one is taken back.
        UnitEnd kept{0, 0};
        for (const UnitEnd& u : m_units) {
            if (u.end > done) {
                break;
            }
            kept = u;
        }
        m_stored += kept.end;
        m_storedFrames += kept.frames;
        fail("write", error);
        if (done > kept.end && !cutTo(m_fd, m_stored)) {
            m_error += "; its last line or object is cut";
        }
        m_buffer.clear();
        m_units.clear();
        return false;
    }
    m_stored += whole.end;
    m_storedFrames += whole.frames;
    m_buffer.erase(0, whole.end);
    m_units.clear();
    return true;
}

bool BlockFile::writeAt(std::uint64_t offset, const char* data, std::size_t size) {
    if (m_fd < 0 || offset + size > m_stored) {
        return false;
    }
    std::size_t done = 0;
    int error = 0;
    if (!seekTo(m_fd, offset, SEEK_SET)) {
        return fail("write", errno);
    }
    const bool written = writeAll(m_fd, data, size, done, error);
    if (!written) {
        fail("write", error);
    }
    return seekTo(m_fd, 0, SEEK_END) && written;
}

bool BlockFile::close() {
    if (m_fd < 0) {
        return m_error.empty();
    }
    const bool flushed = m_error.empty() && flush();
    const bool closed = closeFile(m_fd) == 0;
    const int error = errno;
    m_fd = -1;
    if (!closed) {
        fail("close", error);
    }
    return flushed && closed;
}

std::unique_ptr<TraceWriter> createTraceWriter(const std::string& path, TraceFormat format,
                                               std::string& error) {
    BlockFile file;
    if (!file.open(path, error)) {
        return nullptr;
    }
    if (format == TraceFormat::Blf) {
        return createBlfWriter(std::move(file));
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
    // A FIFO or a device would be waited on or read for ever; a folder holds no frames.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        summary.error = "cannot open " + path + ": not a regular file";
        return summary;
    }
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
