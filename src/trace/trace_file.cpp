#include "trace/trace_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "trace/candump.h"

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
    {".csv", "csv", TraceFormat::Csv},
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
    bool write(const TraceFrame* frames, std::size_t count) override {
        char line[kCandumpMaxLine];
        for (std::size_t i = 0; i < count; ++i) {
            if (!m_file.append(line, formatCandumpLine(frames[i], line))) {
                return false;
            }
        }
        return true;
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
        if (endsWithIgnoringCase(path, s.suffix)) {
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
        if (name == s.name || name == s.suffix + 1) {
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
    if (format != TraceFormat::Candump) {
        error = std::string("writing ") + formatName(format) + " traces is not available yet";
        return nullptr;
    }
    BlockFile file;
    if (!file.open(path, error)) {
        return nullptr;
    }
    return std::make_unique<CandumpWriter>(std::move(file));
}

ReadSummary readTraceFile(const std::string& path, TraceFormat format,
                          const std::function<void(const TraceFrame&)>& sink) {
    ReadSummary summary;
    if (format != TraceFormat::Candump) {
        summary.error =
            std::string("reading ") + formatName(format) + " traces is not available yet";
        return summary;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        summary.error = "cannot open " + path + ": " + std::strerror(errno);
        return summary;
    }
    // Whole lines only are parsed; a block's unfinished last line waits for the next.
    // A line longer than any the format has is cut short and so skipped as bad.
    CandumpChannels channels;
    std::vector<char> block(kBlock);
    std::string carry;
    std::uint64_t number = 0;
    TraceFrame frame;
    auto line = [&](std::string_view text) {
        ++number;
        switch (parseCandumpLine(text, channels, frame)) {
            case LineKind::Frame:
                ++summary.frames;
                sink(frame);
                break;
            case LineKind::Blank:
                break;
            case LineKind::Bad:
                summary.skipped.add(number);
                break;
        }
    };
    bool overlong = false;
    for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), in);
        if (n == 0) {
            break;
        }
        std::string_view rest(block.data(), n);
        for (std::size_t eol; (eol = rest.find('\n')) != std::string_view::npos;) {
            if (carry.empty()) {
                line(rest.substr(0, eol));
            } else {
                carry.append(rest.substr(0, eol));
                line(overlong ? std::string_view("overlong") : std::string_view(carry));
                carry.clear();
            }
            overlong = false;
            rest.remove_prefix(eol + 1);
        }
        if (carry.size() + rest.size() > kCandumpMaxLine) {
            overlong = true;
            carry.assign(rest.substr(0, kCandumpMaxLine));
        } else {
            carry.append(rest);
        }
    }
    if (std::ferror(in)) {
        summary.error = "cannot read " + path + ": " + std::strerror(errno);
    }
    std::fclose(in);
    if (!carry.empty()) {
        line(overlong ? std::string_view("overlong") : std::string_view(carry));
    }
    return summary;
}

}  // namespace tarvelo::trace
