/*
 * Reads and writes two CSV trace layouts: GVRET, and a plain one that carries every frame field.
 * CsvReader::line takes one line per call and keeps state between calls. The first non-blank line
 * it recognises as a header fixes the layout and, for GVRET, whether a Dir column is present.
 * Later rows are split into fields, checked against CAN's limits and handed to the sink. CsvWriter
 * writes the matching header when it is built and each frame as its own unit. Frames GVRET cannot
 * express are counted rather than written, and leftOut() reports them.
 */
#include "trace/csv.h"
#include "trace/civil_time.h"
#include "trace/text_lines.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

namespace tarvelo::trace {

namespace {

// Whichever of the two GVRET headers opens the file decides the column positions of every row
// after it.
constexpr std::string_view kGvretHeader = "Time Stamp,ID,Extended,Dir,Bus,LEN";
constexpr std::string_view kGvretHeaderWithoutDir = "Time Stamp,ID,Extended,Bus,LEN";
// Only the first 30 characters of this header are needed to recognise a plain file.
constexpr std::string_view kPlainHeader =
    "Time (UTC),Seconds,Channel,Direction,ID,Extended,Remote,Error,FD,BRS,ESI,DLC,Length,Data";
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::size_t splitCommas(std::string_view line, std::string_view* fields, std::size_t max) {
    std::size_t n = 0;
    std::size_t begin = 0;
    while (n < max) {
        // The string is split at each comma into at most max fields, and spaces and double quotes
        // are trimmed from both ends of each. Anything past max fields is dropped. For example,
        // 1,"2",, gives 1, 2 and two empty fields, which the trailing loop removes, leaving 2.
        const std::size_t comma = line.find(',', begin);
        std::string_view field = line.substr(
            begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
        while (!field.empty() && (field.front() == ' ' || field.front() == '"')) {
            field.remove_prefix(1);
        }
        while (!field.empty() && (field.back() == ' ' || field.back() == '"')) {
            field.remove_suffix(1);
        }
        fields[n++] = field;
        if (comma == std::string_view::npos) {
            break;
        }
        begin = comma + 1;
    }
    // Trailing empty fields (a comma at the end of the row) carry nothing.
    while (n > 0 && fields[n - 1].empty()) {
        --n;
    }
    return n;
}

// Spreadsheets write hex with or without "0x".
bool parseNumber(std::string_view s, int base, std::uint64_t max, std::uint64_t& value) {
    if (base == 16 && (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)) {
        s.remove_prefix(2);
    }
    return parseUnsignedText(s, base, max, value);
}

bool parseFlag(std::string_view s, bool& flag) {
    // Accepts 1 and 0, and true and false in three casings. Anything else, including an empty
    // field, fails the row.
    if (s == "1" || s == "true" || s == "TRUE" || s == "True") {
        flag = true;
    } else if (s == "0" || s == "false" || s == "FALSE" || s == "False") {
        flag = false;
    } else {
        return false;
    }
    return true;
}

// "1798761599.999999000" to nanoseconds.
bool parseSeconds(std::string_view s, std::int64_t& ns) {
    // The fraction is padded on the right to nine digits: 12.5 gives 12 s plus 500000000 ns,
    // 12500000000 in all. An empty fraction (12.) or one longer than nine digits fails; with no
    // dot, the value is whole seconds.
    const std::size_t dot = s.find('.');
    std::uint64_t whole = 0, fraction = 0;
    const std::string_view digits = s.substr(0, dot);
    // The cap of 9e9 seconds keeps whole times 1e9 below the int64 limit of about 9.22e18.
    if (!parseNumber(digits, 10, 9'000'000'000ULL, whole)) {
        return false;
    }
    if (dot != std::string_view::npos) {
        std::string_view f = s.substr(dot + 1);
        if (f.empty() || f.size() > 9) {
            return false;
        }
        for (std::size_t i = 0; i < 9; ++i) {
            const char c = i < f.size() ? f[i] : '0';
            if (c < '0' || c > '9') {
                return false;
            }
            fraction = fraction * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    ns = static_cast<std::int64_t>(whole) * kNsPerSecond + static_cast<std::int64_t>(fraction);
    return true;
}

class CsvWriter final : public TraceWriter {
  public:
    CsvWriter(BlockFile file, bool gvret) : m_file(std::move(file)), m_gvret(gvret) {
        // The GVRET header always includes Dir and eight data columns, although each row has only
        // as many data columns as its length.
        std::string header(gvret ? std::string(kGvretHeader) + ",D1,D2,D3,D4,D5,D6,D7,D8"
                                 : std::string(kPlainHeader));
        header += '\n';
        m_file.append(header.data(), header.size()) && m_file.endUnit(0);
    }
    bool write(const TraceFrame* frames, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            // GVRET has neither error nor remote frames: they are left out and counted,
            // never written as data frames that read back as something else.
            if (m_gvret && (frames[i].has(kError) || frames[i].has(kRemote))) {
                ++(frames[i].has(kError) ? m_errorsLeftOut : m_remotesLeftOut);
                continue;
            }
            // The limits given to strftime and snprintf, plus three characters for each of up to
            // 64 data bytes and the line end, stay below 512.
            char line[512];
            if (!m_file.append(line,
                               m_gvret ? gvretRow(frames[i], line) : plainRow(frames[i], line)) ||
                !m_file.endUnit(1)) {
                return false;
            }
        }
        return true;
    }
    bool flush() override { return m_file.flush(); }
    bool finish() override { return m_file.close(); }
    const std::string& error() const override { return m_file.error(); }
    std::uint64_t bytesWritten() const override { return m_file.appended(); }
    std::uint64_t bytesStored() const override { return m_file.bytes(); }
    std::uint64_t framesStored() const override { return m_file.frames(); }
    std::string leftOut() const override {
        // With 2 error frames and 3 remote frames left out, this gives: 2 error frames and 3
        // remote frames not written: GVRET has no error or remote frames.
        if (m_errorsLeftOut == 0 && m_remotesLeftOut == 0) {
            return {};
        }
        std::string text;
        if (m_errorsLeftOut > 0) {
            text = std::to_string(m_errorsLeftOut) + " error frames";
        }
        if (m_remotesLeftOut > 0) {
            text +=
                (text.empty() ? "" : " and ") + std::to_string(m_remotesLeftOut) + " remote frames";
        }
        return text + " not written: GVRET has no " +
               (m_errorsLeftOut > 0 && m_remotesLeftOut > 0 ? "error or remote frames"
                : m_errorsLeftOut > 0                       ? "error frames"
                                                            : "remote frames");
    }

  private:
    // The time is written in whole microseconds (truncated). The id is eight hex digits, and the
    // channel is written as stored, from 0, unlike the plain layout's CAN1. Only length data
    // columns are written, with no padding to eight; the reader accepts such short rows.
    static std::size_t gvretRow(const TraceFrame& f, char* out) {
        char* p = out;
        p += std::snprintf(p, 80, "%lld,%08X,%s,%s,%u,%u", static_cast<long long>(f.timeNs / 1000),
                           f.id, f.has(kExtended) ? "true" : "false", f.has(kTx) ? "Tx" : "Rx",
                           unsigned{f.channel}, f.has(kRemote) ? 0u : unsigned{f.length});
        for (std::size_t i = 0; !f.has(kRemote) && i < std::min<std::size_t>(f.length, 64); ++i) {
            p += std::snprintf(p, 4, ",%02X", f.data[i]);
        }
        *p++ = '\n';
        return static_cast<std::size_t>(p - out);
    }
    // The first column is a readable UTC time to the microsecond, and the second is the exact
    // seconds.nanoseconds that the reader uses. For example, timeNs 1500000000 gives 1970-01-01
    // 00:00:01.500000,1.500000000. The channel is written from 1, so channel 0 appears as CAN1.
    static std::size_t plainRow(const TraceFrame& f, char* out) {
        const std::time_t seconds = static_cast<std::time_t>(f.timeNs / kNsPerSecond);
        std::tm tm{};
        utcCivilTime(seconds, tm);
        char* p = out;
        p += std::strftime(p, 32, "%Y-%m-%d %H:%M:%S", &tm);
        p += std::snprintf(p, 200, ".%06lld,%lld.%09lld,CAN%u,%s,%X,%d,%d,%d,%d,%d,%d,%u,%u,",
                           static_cast<long long>(f.timeNs % kNsPerSecond / 1000),
                           static_cast<long long>(f.timeNs / kNsPerSecond),
                           static_cast<long long>(f.timeNs % kNsPerSecond), f.channel + 1u,
                           f.has(kTx) ? "Tx" : "Rx", f.id, f.has(kExtended), f.has(kRemote),
                           f.has(kError), f.has(kFd), f.has(kBrs), f.has(kEsi), unsigned{f.dlc},
                           unsigned{f.length});
        for (std::size_t i = 0; !f.has(kRemote) && i < std::min<std::size_t>(f.length, 64); ++i) {
            p += std::snprintf(p, 4, i ? " %02X" : "%02X", f.data[i]);
        }
        *p++ = '\n';
        return static_cast<std::size_t>(p - out);
    }

    BlockFile m_file;
    bool m_gvret;
    std::uint64_t m_errorsLeftOut = 0;
    std::uint64_t m_remotesLeftOut = 0;
};

}  // namespace

void CsvReader::line(std::string_view text, std::uint64_t number,
                     const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    // Rows of only spaces, tabs and commas, such as a spreadsheet's empty row, are passed over
    // without being counted.
    if (text.find_first_not_of(" \t,") == std::string_view::npos) {
        return;
    }
    // Until a header is recognised, every non-blank line is counted as skipped, so a file with no
    // header yields no frames.
    if (m_kind == Kind::Unknown) {
        if (text.rfind(kGvretHeader, 0) == 0 || text.rfind(kGvretHeaderWithoutDir, 0) == 0) {
            m_kind = Kind::Gvret;
            m_gvretDir = text.rfind(kGvretHeader, 0) == 0;
            return;
        }
        if (text.rfind(kPlainHeader.substr(0, 30), 0) == 0) {
            m_kind = Kind::Plain;
            return;
        }
        skipped.add(number);
        return;
    }
    // 80 fields cover the widest GVRET row: six fixed columns plus 64 data bytes.
    std::string_view f[80];
    const std::size_t n = splitCommas(text, f, 80);
    TraceFrame frame;
    std::uint64_t v = 0;
    bool flag = false;
    auto bad = [&] { skipped.add(number); };
    if (m_kind == Kind::Gvret) {
        // Time Stamp,ID,Extended,[Dir,]Bus,LEN,D1...: SavvyCAN always writes eight data
        // columns (those past LEN hold 00 or nothing), some writers only LEN of them.
        const std::size_t dir = m_gvretDir ? 3 : std::string_view::npos;
        const std::size_t at = m_gvretDir ? 4 : 3;  // Bus, then LEN, then the data
        std::uint64_t length = 0, bus = 0, id = 0;
        const bool tx = m_gvretDir && n > dir && f[dir] == "Tx";
        // A row needs Bus and LEN, and between LEN and max(LEN, 8) data columns. The id must fit
        // in 11 bits unless Extended is true, and a length above 8 must be an FD length. Times are
        // in microseconds, up to 9e15, which times 1000 still fits in int64.
        if (n < at + 2 || !parseNumber(f[0], 10, 9'000'000'000'000'000ULL, v) ||
            !parseNumber(f[1], 16, 0x1FFFFFFF, id) || !parseFlag(f[2], flag) ||
            (m_gvretDir && f[dir] != "Rx" && f[dir] != "Tx") || !parseNumber(f[at], 10, 255, bus) ||
            !parseNumber(f[at + 1], 10, 64, length) || n < at + 2 + length ||
            n > at + 2 + std::max<std::uint64_t>(length, 8) ||
            (length > 8 && !isFdLength(static_cast<std::uint8_t>(length))) ||
            (!flag && id > 0x7FF)) {
            bad();
            return;
        }
        frame.timeNs = static_cast<std::int64_t>(v) * 1000;
        frame.id = static_cast<std::uint32_t>(id);
        // GVRET has no FD column, so a length above 8 is what marks a frame as FD.
        frame.flags = static_cast<std::uint8_t>((flag ? kExtended : 0) | (tx ? kTx : 0) |
                                                (length > 8 ? kFd : 0));
        // Bus is stored as the channel unchanged, matching gvretRow.
        frame.channel = static_cast<std::uint8_t>(bus);
        for (std::size_t i = at + 2; i < n; ++i) {
            // The padding columns: empty or a hexadecimal byte, ignored.
            if (!(f[i].empty() && i >= at + 2 + length) && !parseNumber(f[i], 16, 255, v)) {
                bad();
                return;
            }
            if (i < at + 2 + length) {
                frame.data[i - at - 2] = static_cast<std::uint8_t>(v);
            }
        }
        frame.length = static_cast<std::uint8_t>(length);
        // Classic rows get a DLC equal to their length; FD lengths are mapped back to their DLC
        // code.
        frame.dlc = length > 8 ? dlcOfLength(frame.length) : frame.length;
        sink(frame);
        return;
    }
    // Time,Seconds,Channel,Direction,ID,Extended,Remote,Error,FD,BRS,ESI,DLC,Length,Data
    std::uint64_t id = 0, dlc = 0, length = 0, channel = 0;
    bool ext = false, remote = false, error = false, fd = false, brs = false, esi = false;
    // Column 0, the readable time, is not read; the seconds column is. Channels CAN1 to CAN256
    // become 0 to 255. The length limit is 64 only when FD is set, and the 11-bit id limit does
    // not apply to extended or error frames.
    if (n < 13 || !parseSeconds(f[1], frame.timeNs) || f[2].rfind("CAN", 0) != 0 ||
        !parseNumber(f[2].substr(3), 10, 256, channel) || channel == 0 ||
        (f[3] != "Rx" && f[3] != "Tx") || !parseNumber(f[4], 16, 0x1FFFFFFF, id) ||
        !parseFlag(f[5], ext) || !parseFlag(f[6], remote) || !parseFlag(f[7], error) ||
        !parseFlag(f[8], fd) || !parseFlag(f[9], brs) || !parseFlag(f[10], esi) ||
        !parseNumber(f[11], 10, 15, dlc) || !parseNumber(f[12], 10, fd ? 64 : 8, length) ||
        (!ext && !error && id > 0x7FF) || (fd && !isFdLength(static_cast<std::uint8_t>(length)))) {
        bad();
        return;
    }
    const std::string_view data = n > 13 ? f[13] : std::string_view{};
    std::size_t count = 0;
    // Bytes are read as hex pairs, with spaces skipped anywhere, so 11 22 33 and 112233 both give
    // three bytes. A lone digit left over or a 65th byte fails the row.
    for (std::size_t i = 0; i < data.size();) {
        if (data[i] == ' ') {
            ++i;
            continue;
        }
        if (count >= 64 || i + 2 > data.size() || !parseNumber(data.substr(i, 2), 16, 255, v)) {
            bad();
            return;
        }
        frame.data[count++] = static_cast<std::uint8_t>(v);
        i += 2;
    }
    // A remote frame's data need not match its length, which holds the requested length.
    if (!remote && count != length) {
        bad();
        return;
    }
    frame.id = static_cast<std::uint32_t>(id);
    frame.channel = static_cast<std::uint8_t>(std::min<std::uint64_t>(channel - 1, 255));
    frame.flags = static_cast<std::uint8_t>(
        (ext ? kExtended : 0) | (remote ? kRemote : 0) | (error ? kError : 0) | (fd ? kFd : 0) |
        (brs ? kBrs : 0) | (esi ? kEsi : 0) | (f[3] == "Tx" ? kTx : 0));
    // The DLC column is stored as given rather than derived from the length, so a classic 8-byte
    // frame keeps a DLC of 9 to 15.
    frame.dlc = static_cast<std::uint8_t>(dlc);
    frame.length = static_cast<std::uint8_t>(length);
    sink(frame);
}

void readCsv(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
             SkipReport& skipped) {
    // readTextWith drives a CsvReader with the text's lines.
    readTextWith<CsvReader>(text, sink, skipped);
}

std::vector<TraceFrame> readCsv(std::string_view text, SkipReport& skipped) {
    std::vector<TraceFrame> frames;
    readCsv(
        text, [&](const TraceFrame& f) { frames.push_back(f); }, skipped);
    return frames;
}

std::unique_ptr<TraceWriter> createCsvWriter(BlockFile file, bool gvret) {
    return std::make_unique<CsvWriter>(std::move(file), gvret);
}

}  // namespace tarvelo::trace
