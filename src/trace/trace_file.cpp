/*
 * Maps trace file names and format names to a TraceFormat, builds the writer for each format, and
 * reads a whole trace file through the reader its format needs. Writing goes through BlockFile,
 * which collects whole units (lines, headers, containers) in a buffer of about one MiB and hands
 * them to the file descriptor, cutting the file back to the last whole unit when a write is only
 * partly taken. Writers are stacked: a format writer at the bottom, RefusedSendsLeftOut above
 * every format but the capture, and GzipWriter on top for a .gz target, which compresses a plain
 * .part file once finish() is called. Reading first checks that the path is a regular file, lets
 * formatOfContent turn a .log into a BUSMASTER log by its first bytes, and then streams the file
 * in blocks through a line reader or the BLF or capture reader.
 */
#include "trace/trace_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <vector>

#include <zlib.h>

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
#include "trace/busmaster.h"
#include "trace/candump.h"
#include "trace/capture.h"
#include "trace/csv.h"
#include "trace/file_lines.h"
#include "trace/trace_input.h"
#include "trace/trc.h"

namespace tarvelo::trace {

namespace {

// One MiB: the size at which BlockFile hands its buffer to the file, and the block size used when
// reading and when compressing.
constexpr std::size_t kBlock = 1 << 20;

// One row of the name table: a file suffix (empty when the format has none of its own), the
// format's name, and the format.
struct Suffix {
    const char* suffix;
    const char* name;
    TraceFormat format;
};
// Order matters: formatName and formatFromName return the first match, and formatFromPath skips
// rows with an empty suffix, so ".csv" maps to Csv, and Gvret and Busmaster are reached only by
// name.
constexpr Suffix kSuffixes[] = {
    {".log", "candump", TraceFormat::Candump},   {".asc", "asc", TraceFormat::Asc},
    {".blf", "blf", TraceFormat::Blf},           {".trc", "trc", TraceFormat::Trc},
    {".csv", "csv", TraceFormat::Csv},           {"", "gvret", TraceFormat::Gvret},
    {".tvcap", "capture", TraceFormat::Capture}, {"", "busmaster", TraceFormat::Busmaster},
};

// Compares the tail of `s` with `suffix` byte by byte after tolower, so "RUN.ASC" ends with
// ".asc"; a suffix longer than `s` never matches.
bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) {
        return false;
    }
    // Starts the comparison `suffix.size()` bytes before the end of `s`, which the size check
    // above keeps inside the string.
    return std::equal(suffix.begin(), suffix.end(),
                      s.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// Writes candump text lines, one per frame, formatting them into a stack buffer and passing each
// full buffer to the BlockFile as one unit.
class CandumpWriter final : public TraceWriter {
  public:
    explicit CandumpWriter(BlockFile file) : m_file(std::move(file)) {}
    // Lines are formatted into a local chunk and handed over a chunk at a time.
    bool write(const TraceFrame* frames, std::size_t count) override {
        // Room for 64 longest lines, so a chunk holds at least 64 frames before it is handed over.
        char chunk[64 * kCandumpMaxLine];
        std::size_t used = 0;
        std::uint32_t lines = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // The name kept for the frame's channel goes into the line; an empty name is left to
            // formatCandumpLine.
            used += formatCandumpLine(frames[i], chunk + used, m_names[frames[i].channel]);
            ++lines;
            // Hands the chunk over once less than one longest line of space is left, so the next
            // line always fits; the chunk becomes one unit, so after a write error the file ends
            // on a chunk boundary.
            if (used > sizeof chunk - kCandumpMaxLine) {
                if (!m_file.append(chunk, used) || !m_file.endUnit(lines)) {
                    return false;
                }
                used = 0;
                lines = 0;
            }
        }
        // With nothing left over (count of zero, or the last frame just filled a chunk), no empty
        // unit is ended.
        return used == 0 || (m_file.append(chunk, used) && m_file.endUnit(lines));
    }
    bool flush() override { return m_file.flush(); }
    bool finish() override { return m_file.close(); }
    const std::string& error() const override { return m_file.error(); }
    std::uint64_t bytesWritten() const override { return m_file.appended(); }
    std::uint64_t bytesStored() const override { return m_file.bytes(); }
    std::uint64_t framesStored() const override { return m_file.frames(); }
    // The channel byte indexes the 256-entry table directly, so every channel number has a slot.
    void nameChannel(std::uint8_t channel, const std::string& name) override {
        m_names[channel] = candumpInterfaceName(name);
    }

  private:
    BlockFile m_file;
    std::array<std::string, 256> m_names;  // empty: canN
};

}  // namespace

// Example: "Run.ASC.gz" loses ".gz" and then matches ".asc", giving Asc; "run.gz" alone matches no
// suffix and gives nullopt.
std::optional<TraceFormat> formatFromPath(std::string_view path) {
    if (endsWithIgnoringCase(path, ".gz")) {
        path.remove_suffix(3);
    }
    for (const Suffix& s : kSuffixes) {
        // Rows with an empty suffix are skipped, because every path ends with the empty string.
        if (*s.suffix != '\0' && endsWithIgnoringCase(path, s.suffix)) {
            return s.format;
        }
    }
    return std::nullopt;
}

// Returns the first row's name for the format; "?" is reached only for a value missing from the
// table.
const char* formatName(TraceFormat format) {
    for (const Suffix& s : kSuffixes) {
        if (s.format == format) {
            return s.name;
        }
    }
    return "?";
}

// Matches either the full name ("gvret") or the suffix without its dot ("log" gives Candump,
// "tvcap" gives Capture); both are case-sensitive here.
std::optional<TraceFormat> formatFromName(std::string_view name) {
    for (const Suffix& s : kSuffixes) {
        if (name == s.name || (*s.suffix != '\0' && name == s.suffix + 1)) {
            return s.format;
        }
    }
    return std::nullopt;
}

namespace {

// Creates the file or truncates an existing one; on POSIX the descriptor is not passed on to
// programs started by exec, and the Windows open uses binary mode so that no newlines are
// translated.
int openForWriting(const std::string& path) {
#ifdef _WIN32
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
}

// One write call; on Windows it asks for at most 1 GiB at a time, since the count is passed as an
// unsigned, and writeAll loops for the rest.
long writeSome(int fd, const char* data, std::size_t size) {
#ifdef _WIN32
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
#else
    return static_cast<long>(::write(fd, data, size));
#endif
}

// All of `data`, or the errno of the failure with `done` bytes of it written.
bool writeAll(int fd, const char* data, std::size_t size, std::size_t& done, int& error) {
    // `done` counts what the system took across short writes, so on failure the caller knows
    // exactly how many bytes reached the file.
    done = 0;
    while (done < size) {
        const long n = writeSome(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes zero bytes would loop for ever, so it is reported as a full disk.
            error = n == 0 ? ENOSPC : errno;
            return false;
        }
    }
    return true;
}

// Truncates the file to `size` bytes; used to remove a partly written unit.
bool cutTo(int fd, std::uint64_t size) {
#ifdef _WIN32
    return _chsize_s(fd, static_cast<__int64>(size)) == 0;
#else
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
#endif
}

// Moves the descriptor's file position; `offset` is signed in the system call, so 64-bit offsets
// are used on both platforms.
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

// The moved-from object gets descriptor -1, so its destructor does not close the file now owned by
// this one.
BlockFile::BlockFile(BlockFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_buffer(std::move(other.m_buffer)),
      m_units(std::move(other.m_units)),
      m_error(std::move(other.m_error)),
      m_appended(other.m_appended),
      m_stored(other.m_stored),
      m_storedFrames(other.m_storedFrames) {}

// Closes without flushing: units still buffered are dropped, so writers call close() to keep them.
BlockFile::~BlockFile() {
    if (m_fd >= 0) {
        closeFile(m_fd);
    }
}

// The path is kept for error messages; the buffer reserves a block plus some room because endUnit
// flushes only after the buffer has passed kBlock.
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

// Only the first error is kept, since later failures usually follow from it; always returns false
// so callers can return its result.
bool BlockFile::fail(const char* what, int error) {
    if (m_error.empty()) {
        m_error = std::string("cannot ") + what + " " + m_path + ": " + std::strerror(error);
    }
    return false;
}

// Refuses everything after the first error. `m_appended` counts bytes given to the file even
// before they are stored.
bool BlockFile::append(const char* data, std::size_t size) {
    if (!m_error.empty() || m_fd < 0) {
        return false;
    }
    m_buffer.append(data, size);
    m_appended += size;
    return true;
}

// Unit ends record cumulative frames since the last flush. Example: units of 2 and 3 frames ending
// at bytes 100 and 250 are stored as {100, 2} and {250, 5}.
bool BlockFile::endUnit(std::uint32_t frames) {
    if (!m_error.empty() || m_fd < 0) {
        return false;
    }
    const std::uint32_t before = m_units.empty() ? 0 : m_units.back().frames;
    m_units.push_back(UnitEnd{static_cast<std::uint32_t>(m_buffer.size()), before + frames});
    // A flush happens only when the buffer has reached kBlock, so a unit is never split across two
    // flushes.
    return m_buffer.size() < kBlock || flush();
}

// Writes the buffer up to the end of the last whole unit; bytes appended after that unit stay in
// the buffer for the next call.
bool BlockFile::flush() {
    if (!m_error.empty() || m_fd < 0) {
        return false;
    }
    // With no whole unit there is nothing to write, and that counts as success even if bytes of an
    // unfinished unit are waiting.
    if (m_units.empty()) {
        return true;
    }
    const UnitEnd whole = m_units.back();
    std::size_t done = 0;
    int error = 0;
    if (!writeAll(m_fd, m_buffer.data(), whole.end, done, error)) {
        // The file keeps the whole units the system took; a cut one is taken back.
        UnitEnd kept{0, 0};
        // Finds the last unit wholly taken. Example: units end at 100 and 250 and the system took
        // 180 bytes, so the unit ending at 100 with 2 frames is kept and 100 bytes, 2 frames are
        // added to the stored totals.
        for (const UnitEnd& u : m_units) {
            if (u.end > done) {
                break;
            }
            kept = u;
        }
        m_stored += kept.end;
        m_storedFrames += kept.frames;
        fail("write", error);
        // In that example 80 bytes of the second unit reached the file, so it is truncated back to
        // the stored size; if truncating fails, the error says the file ends mid-unit.
        if (done > kept.end && !cutTo(m_fd, m_stored)) {
            m_error += "; its last line or object is cut";
        }
        // Everything buffered is dropped after a failure, since append and endUnit refuse all
        // further data.
        m_buffer.clear();
        m_units.clear();
        return false;
    }
    m_stored += whole.end;
    m_storedFrames += whole.frames;
    // Keeps the unfinished unit's bytes, now at the front of the buffer; unit ends are cleared
    // because they were offsets into the old buffer.
    m_buffer.erase(0, whole.end);
    m_units.clear();
    return true;
}

// Overwrites bytes already stored, for example a header completed at the end; bytes still only in
// the buffer are refused, because they are not in the file yet.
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
    // The position goes back to the end of the file so later flushes keep appending; the result is
    // false if either the write or that seek failed.
    return seekTo(m_fd, 0, SEEK_END) && written;
}

// Closing a second time reports the saved outcome. An earlier error skips the final flush, but the
// descriptor is still closed.
bool BlockFile::close() {
    if (m_fd < 0) {
        return m_error.empty();
    }
    const bool flushed = m_error.empty() && flush();
    const bool closed = closeFile(m_fd) == 0;
    // errno is read right after the close, before anything else can change it.
    const int error = errno;
    m_fd = -1;
    if (!closed) {
        fail("close", error);
    }
    return flushed && closed;
}

namespace {

// A .gz name: the format's writer fills a plain file beside the target ("run.asc.gz.part"),
// which finish() compresses into the target and then removes.
class GzipWriter final : public TraceWriter {
  public:
    GzipWriter(std::string target, std::string part, std::unique_ptr<TraceWriter> inner)
        : m_target(std::move(target)), m_part(std::move(part)), m_inner(std::move(inner)) {}
    // When finish() was never called, the inner writer is destroyed first and then the part file
    // is removed, so no half-written trace is left beside the target.
    ~GzipWriter() override {
        if (!m_finished) {
            m_inner.reset();
            std::error_code ec;
            std::filesystem::remove(m_part, ec);
        }
    }
    bool write(const TraceFrame* frames, std::size_t count) override {
        return m_inner->write(frames, count);
    }
    bool flush() override { return m_inner->flush(); }
    // Calling finish() again returns the saved result without touching the files. The part file is
    // removed whether or not compressing succeeded.
    bool finish() override {
        if (m_finished) {
            return m_error.empty();
        }
        m_finished = true;
        // An error from finishing the plain file is copied, so the target is never made from an
        // incomplete part file.
        if (!m_inner->finish()) {
            m_error = m_inner->error();
        } else {
            compress();
        }
        std::error_code ec;
        std::filesystem::remove(m_part, ec);
        return m_error.empty();
    }
    const std::string& error() const override {
        return m_error.empty() ? m_inner->error() : m_error;
    }
    // The plain trace's bytes (what the file unpacks to).
    std::uint64_t bytesWritten() const override { return m_inner->bytesWritten(); }
    std::uint64_t bytesStored() const override { return m_inner->bytesStored(); }
    std::uint64_t framesStored() const override {
        // Once finishing has failed, no frames are counted as stored, since the part file is gone
        // and the target may not hold them.
        return m_finished && !m_error.empty() ? 0 : m_inner->framesStored();
    }
    std::string leftOut() const override { return m_inner->leftOut(); }
    void nameChannel(std::uint8_t channel, const std::string& name) override {
        m_inner->nameChannel(channel, name);
    }

  private:
    // Copies the part file into the gzip target in blocks of kBlock bytes, stopping at the first
    // read or write error and keeping its message in m_error.
    void compress() {
        std::FILE* in = std::fopen(m_part.c_str(), "rb");
        if (!in) {
            m_error = "cannot read " + m_part + ": " + std::strerror(errno);
            return;
        }
        // "wb6" opens the target for writing at compression level 6.
        gzFile out = gzopen(m_target.c_str(), "wb6");
        if (!out) {
            m_error = "cannot create " + m_target + ": " + std::strerror(errno);
            std::fclose(in);
            return;
        }
        std::vector<char> buffer(kBlock);
        // The loop ends at end of file, at a read error, or as soon as a write has set m_error.
        for (std::size_t n;
             m_error.empty() && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
            if (gzwrite(out, buffer.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
                int code = Z_OK;
                const char* message = gzerror(out, &code);
                // Z_ERRNO means the failure came from the file system, so errno is reported;
                // otherwise zlib's own message is used.
                m_error = "cannot write " + m_target + ": " +
                          (code == Z_ERRNO ? std::strerror(errno) : message);
            }
        }
        if (m_error.empty() && std::ferror(in)) {
            m_error = "cannot read " + m_part + ": " + std::strerror(errno);
        }
        std::fclose(in);
        // gzclose writes the last compressed data, so its failure is reported as a write error,
        // unless an earlier error is already kept.
        if (gzclose(out) != Z_OK && m_error.empty()) {
            m_error = "cannot write " + m_target + ": " + std::strerror(errno);
        }
    }

    std::string m_target;
    std::string m_part;
    std::unique_ptr<TraceWriter> m_inner;
    std::string m_error;
    bool m_finished = false;
};

}  // namespace

// BUSMASTER is refused before any file is created. A .gz target is written plain to path + ".part"
// (for example "run.asc.gz.part") and wrapped by GzipWriter.
std::unique_ptr<TraceWriter> createTraceWriter(const std::string& path, TraceFormat format,
                                               std::string& error) {
    if (format == TraceFormat::Busmaster) {
        error = "BUSMASTER logs are read, not written: give another format";
        return nullptr;
    }
    if (endsWithIgnoringCase(path, ".gz")) {
        const std::string part = path + ".part";
        auto inner = createPlainTraceWriter(part, format, error);
        if (!inner) {
            return nullptr;
        }
        return std::make_unique<GzipWriter>(path, part, std::move(inner));
    }
    return createPlainTraceWriter(path, format, error);
}

namespace {

// Every format but the capture: sends the adapter refused never reached the bus, and
// are left out (and counted) rather than written as frames that did.
class RefusedSendsLeftOut final : public TraceWriter {
  public:
    explicit RefusedSendsLeftOut(std::unique_ptr<TraceWriter> inner) : m_inner(std::move(inner)) {}

    bool write(const TraceFrame* frames, std::size_t count) override {
        const TraceFrame* end = frames + count;
        // Fast path: a batch without refused sends is passed on as it is, without copying.
        if (std::none_of(frames, end, [](const TraceFrame& f) { return f.has(kSendFailed); })) {
            return m_inner->write(frames, count);
        }
        // m_kept is reused across calls, so its memory is not allocated again for every batch.
        m_kept.clear();
        for (const TraceFrame* f = frames; f != end; ++f) {
            if (f->has(kSendFailed)) {
                ++m_refused;
            } else {
                m_kept.push_back(*f);
            }
        }
        // A batch made only of refused sends is passed on as zero frames.
        return m_inner->write(m_kept.data(), m_kept.size());
    }
    bool flush() override { return m_inner->flush(); }
    bool finish() override { return m_inner->finish(); }
    const std::string& error() const override { return m_inner->error(); }
    std::uint64_t bytesWritten() const override { return m_inner->bytesWritten(); }
    std::uint64_t bytesStored() const override { return m_inner->bytesStored(); }
    std::uint64_t framesStored() const override { return m_inner->framesStored(); }
    void nameChannel(std::uint8_t channel, const std::string& name) override {
        m_inner->nameChannel(channel, name);
    }
    // Appends the count of refused sends to whatever the inner writer reports, separated by "; ".
    std::string leftOut() const override {
        std::string text = m_inner->leftOut();
        if (m_refused > 0) {
            text += (text.empty() ? "" : "; ") +
                    std::string("refused sends left out (they never reached the bus): ") +
                    std::to_string(m_refused);
        }
        return text;
    }

  private:
    std::unique_ptr<TraceWriter> m_inner;
    std::vector<TraceFrame> m_kept;
    std::uint64_t m_refused = 0;
};

// Chooses the writer for the format; Gvret shares the CSV writer with a flag set. Candump, and
// Busmaster (which never gets this far), fall through to CandumpWriter.
std::unique_ptr<TraceWriter> formatWriter(BlockFile file, TraceFormat format) {
    switch (format) {
        case TraceFormat::Blf:
            return createBlfWriter(std::move(file));
        case TraceFormat::Asc:
            return createAscWriter(std::move(file));
        case TraceFormat::Trc:
            return createTrcWriter(std::move(file));
        case TraceFormat::Csv:
        case TraceFormat::Gvret:
            return createCsvWriter(std::move(file), format == TraceFormat::Gvret);
        case TraceFormat::Capture:
            return createCaptureWriter(std::move(file));
        case TraceFormat::Candump:
        case TraceFormat::Busmaster:  // refused before the file is made
            break;
    }
    return std::make_unique<CandumpWriter>(std::move(file));
}

}  // namespace

// Busmaster is sent to createTraceWriter only to get its refusal message. Every format but the
// capture is wrapped so that refused sends are counted and not written.
std::unique_ptr<TraceWriter> createPlainTraceWriter(const std::string& path, TraceFormat format,
                                                    std::string& error) {
    if (format == TraceFormat::Busmaster) {
        return createTraceWriter(path, format, error);
    }
    BlockFile file;
    if (!file.open(path, error)) {
        return nullptr;
    }
    std::unique_ptr<TraceWriter> writer = formatWriter(std::move(file), format);
    if (format == TraceFormat::Capture) {
        return writer;
    }
    return std::make_unique<RefusedSendsLeftOut>(std::move(writer));
}

namespace {

// A text file through one of the formats' line readers.
template <class Reader>
void readLinesWith(TraceInput& input, std::size_t maxLine, ReadSummary& summary,
                   const std::function<void(const TraceFrame&)>& sink,
                   const ChannelNamed& named = {}) {
    // One reader per file; it keeps its own state from line to line.
    Reader reader;
    std::function<void(const TraceFrame&)> naming;
    if constexpr (std::is_same_v<Reader, CandumpReader>) {
        if (named) {
            // Each new interface's name goes out before its first frame.
            naming = [&, told = std::size_t{0}](const TraceFrame& f) mutable {
                for (; told < reader.channels().size(); ++told) {
                    named(reader.channels().channel(told), reader.channels().name(told));
                }
                sink(f);
            };
        }
    }
    // The sink used is the naming wrapper when one was built, and otherwise the caller's sink.
    const std::function<void(const TraceFrame&)>& to = naming ? naming : sink;
    std::uint64_t size = 0;
    LineWalk walk;
    walk.maxLine = maxLine;
    walk.block = kBlock;
    walkLines([&](char* out, std::size_t n) { return input.read(out, n); }, walk,
              [&](std::string_view text, std::uint64_t number, std::uint64_t) {
                  const std::uint64_t before = summary.skipped.skipped;
                  reader.line(text, number, to, summary.skipped);
                  // The text of the first skipped line in the file is kept for the "not a trace
                  // file" note.
                  if (before == 0 && summary.skipped.skipped > 0) {
                      summary.skipped.keepFirstSkipped(text);
                  }
                  // Each line's length plus one for its newline adds up to the byte count that
                  // finishText checks against zero for an empty file.
                  size += text.size() + 1;
                  return true;
              });
    // After a read error or a data problem, saying "empty file" or "not a trace file" would be
    // misleading, so finishText is skipped.
    if (input.readError().empty() && input.dataProblem().empty()) {
        summary.skipped.finishText(summary.frames, size);
    }
}

}  // namespace

// Only a name that says candump is checked, and only for a regular file; every other named format
// is returned unchanged.
TraceFormat formatOfContent(const std::string& path, TraceFormat named) {
    std::error_code ec;
    // A FIFO or a device is not opened to be looked at (it could wait for ever).
    if (named != TraceFormat::Candump || !std::filesystem::is_regular_file(path, ec)) {
        return named;
    }
    TraceInput input;
    std::string ignored;
    char start[64];
    std::size_t n = 0;
    if (input.open(path, ignored)) {
        // Keeps reading until 64 bytes are in or a read returns nothing; `got` starts at 1 only so
        // the loop runs at least once. If the open fails, n stays 0.
        for (std::size_t got = 1; n < sizeof start && got > 0; n += got) {
            got = input.read(start + n, sizeof start - n);
        }
    }
    return isBusmasterLog(std::string_view(start, n)) ? TraceFormat::Busmaster : named;
}

// Seeks a stdio stream to a 64-bit offset on both platforms.
bool seekFile(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The returned summary is always filled in: `error` when the file could not be opened or read,
// otherwise the frame count and the skip report.
ReadSummary readTraceFile(const std::string& path, TraceFormat format,
                          const std::function<void(const TraceFrame&)>& sink,
                          const ChannelNamed& named) {
    ReadSummary summary;
    summary.format = format;
    // Wraps the sink so that every frame handed on is counted in summary.frames.
    auto counted = [&](const TraceFrame& f) {
        ++summary.frames;
        sink(f);
    };
    // A FIFO or a device would be waited on or read for ever; a folder holds no frames.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A path whose status cannot be read, or that does not exist, is passed on, so that input.open
    // reports the failure.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        summary.error = "cannot open " + path + ": not a regular file";
        return summary;
    }
    // The format actually read is saved in the summary, so the caller sees when a .log turned out
    // to be a BUSMASTER log.
    format = summary.format = formatOfContent(path, format);
    TraceInput input;
    if (!input.open(path, summary.error)) {
        return summary;
    }
    switch (format) {
        case TraceFormat::Busmaster:
            readLinesWith<BusmasterReader>(input, kBusmasterMaxLine, summary, counted);
            break;
        case TraceFormat::Candump:
            readLinesWith<CandumpReader>(input, kCandumpMaxLine, summary, counted, named);
            break;
        case TraceFormat::Asc:
            readLinesWith<AscReader>(input, kAscMaxLine, summary, counted);
            break;
        case TraceFormat::Trc:
            readLinesWith<TrcReader>(input, kTrcMaxLine, summary, counted);
            break;
        case TraceFormat::Csv:
        case TraceFormat::Gvret:
            readLinesWith<CsvReader>(input, kCsvMaxLine, summary, counted);
            break;
        case TraceFormat::Blf:
            readBlf([&input](char* out, std::size_t size) { return input.read(out, size); },
                    counted, summary.skipped);
            break;
        case TraceFormat::Capture:
            readCapture([&input](char* out, std::size_t size) { return input.read(out, size); },
                        counted, summary.skipped);
            break;
    }
    // A read error makes the whole read fail, while a data problem only adds a note and keeps the
    // frames read so far.
    if (!input.readError().empty()) {
        summary.error = "cannot read " + path + ": " + input.readError();
    } else if (!input.dataProblem().empty()) {
        summary.skipped.addNote(input.dataProblem());
    }
    return summary;
}

}  // namespace tarvelo::trace
