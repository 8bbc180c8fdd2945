/*
 * Reads trc text traces into frames and writes frames back out in that format. A TrcReader sees
 * the file one line at a time, and the state it keeps across lines (the column map, whether a
 * $COLUMNS line set it, and the start time) comes from header comment lines, so those lines must
 * come before the frames they describe. Lines numbered "N)" are parsed in the fixed 1.x layout;
 * all other lines follow the column map of the 2.x layout. A frame's time is the start time plus
 * its millisecond offset. The writer puts out the header at the first frame and then one line per
 * frame, with offsets from a start rounded down to the millisecond.
 */
#include "trace/trc.h"
#include "trace/civil_time.h"
#include "trace/text_lines.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace tarvelo::trace {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr double kOleEpochDays = 25569.0;  // 1970-01-01 in days since 1899-12-30

// "841.2" milliseconds (up to 6 decimals) to nanoseconds.
bool parseMilliseconds(std::string_view s, std::int64_t& ns) {
    // A frame before the file's start time (a merged log, a clock step) is negative.
    const bool negative = !s.empty() && s.front() == '-';
    if (negative) {
        s.remove_prefix(1);
    }
    const std::size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    // At most 12 whole digits keeps ms * 1'000'000 + sub below the int64 limit. "12." is accepted
    // with an empty fraction, but "-" alone or ".5" is not.
    if (whole.empty() || whole.size() > 12 || fraction.size() > 6) {
        return false;
    }
    std::int64_t ms = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') {
            return false;
        }
        ms = ms * 10 + (c - '0');
    }
    std::int64_t sub = 0;
    // The fraction is padded to six digits, so "841.2" gives ms 841 and sub 200000, and so
    // 841200000 ns.
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') {
            return false;
        }
        sub = sub * 10 + (c - '0');
    }
    ns = (ms * kNsPerMs + sub) * (negative ? -1 : 1);
    return true;
}

// Emits the header lazily, so that the $STARTTIME it holds comes from the first frame written.
class TrcWriter final : public TraceWriter {
  public:
    explicit TrcWriter(BlockFile file) : m_file(std::move(file)) {}

    bool write(const TraceFrame* frames, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            if (!m_started && !header(frames[i].timeNs)) {
                return false;
            }
            char line[512];
            if (!m_file.append(line, format(frames[i], line)) || !m_file.endUnit(1)) {
                return false;
            }
        }
        return true;
    }
    bool flush() override { return m_file.flush(); }
    // A trace with no frames still gets a header, stamped with the current wall-clock time. Its
    // result is not checked here; close() decides what is returned.
    bool finish() override {
        if (!m_started) {
            header(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
        }
        return m_file.close();
    }
    const std::string& error() const override { return m_file.error(); }
    std::uint64_t bytesWritten() const override { return m_file.appended(); }
    std::uint64_t bytesStored() const override { return m_file.bytes(); }
    std::uint64_t framesStored() const override { return m_file.frames(); }

  private:
    bool header(std::int64_t firstNs) {
        m_started = true;
        // Floors to a whole millisecond for negative times too. For example, -1,500,000 ns gives
        // -500,000, then 500,000, then a start of -2,000,000, and 1,234,567,890 gives a start of
        // 1,234,000,000. This matches the millisecond precision that timeOfOleDays restores when
        // reading.
        m_startNs = firstNs - ((firstNs % kNsPerMs) + kNsPerMs) % kNsPerMs;
        char text[512];
        const int n = std::snprintf(
            text, sizeof text,
            ";$FILEVERSION=2.1\r\n;$STARTTIME=%.12f\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n;\r\n"
            ";   Message   Time    Type    ID     Rx/Tx\r\n"
            ";   Number    Offset  |  Bus  [hex]  |  Reserved\r\n"
            ";   |         [ms]    |  |    |      |  |  Data Length Code\r\n"
            ";   |         |       |  |    |      |  |  |    Data [hex] ...\r\n"
            ";   |         |       |  |    |      |  |  |    |\r\n"
            ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --\r\n",
            oleDaysOf(m_startNs));
        return m_file.append(text, static_cast<std::size_t>(n)) && m_file.endUnit(0);
    }

    std::size_t format(const TraceFrame& f, char* out) {
        const std::int64_t rel = f.timeNs - m_startNs;
        const std::int64_t magnitude = rel < 0 ? -rel : rel;
        const char* type = "DT";
        // An error flag takes precedence over FD, and FD takes precedence over remote. The FD type
        // code combines BRS and ESI the same way the reader splits them (FB for BRS, FE for ESI,
        // BI for both).
        if (f.has(kError)) {
            type = "ER";
        } else if (f.has(kFd)) {
            type = f.has(kBrs) ? (f.has(kEsi) ? "BI" : "FB") : (f.has(kEsi) ? "FE" : "FD");
        } else if (f.has(kRemote)) {
            type = "RR";
        }
        char id[12];
        // Extended and error identifiers are written with 8 digits and others with 4. The reader
        // marks an identifier as extended when its text is longer than 4 characters, so the width
        // carries the flag back.
        if (f.has(kExtended) || f.has(kError)) {
            std::snprintf(id, sizeof id, "%08X", f.id);
        } else {
            std::snprintf(id, sizeof id, "%04X", f.id);
        }
        char* p = out;
        // The sign of a frame earlier than the start goes with its digits: one field.
        char offset[32];
        // Truncates to microseconds: a rel of -1,234,567 ns gives "-1.234".
        std::snprintf(offset, sizeof offset, "%s%lld.%03lld", rel < 0 ? "-" : "",
                      static_cast<long long>(magnitude / kNsPerMs),
                      static_cast<long long>(magnitude % kNsPerMs / 1000));
        // Buses in the file start at 1 and channels start at 0. The reader subtracts 1 again.
        p += std::snprintf(p, 120, "%7llu %17s %s %2u %8s %s -  %-4u",
                           static_cast<unsigned long long>(++m_number), offset, type,
                           f.channel + 1u, id, f.has(kTx) ? "Tx" : "Rx", unsigned{f.dlc});
        // Remote frames carry no data bytes; at most 64 bytes are written.
        if (!f.has(kRemote)) {
            for (std::size_t i = 0; i < std::min<std::size_t>(f.length, 64); ++i) {
                p += std::snprintf(p, 4, " %02X", f.data[i]);
            }
        }
        *p++ = '\r';
        *p++ = '\n';
        return static_cast<std::size_t>(p - out);
    }

    BlockFile m_file;
    bool m_started = false;
    std::int64_t m_startNs = 0;
    std::uint64_t m_number = 0;
};

}  // namespace

// Days since 1899-12-30 in local time. The UTC offset is looked up for the floored second, so a
// timeNs of 0 with a zero offset gives 25569.0.
double oleDaysOf(std::int64_t timeNs) {
    const auto seconds = static_cast<std::time_t>(std::floor(static_cast<double>(timeNs) / 1e9));
    const double local =
        static_cast<double>(timeNs) / 1e9 + static_cast<double>(utcOffsetSeconds(seconds));
    return local / 86400.0 + kOleEpochDays;
}

// Returns 0 when the day count is not finite or lies outside the range that 64-bit nanoseconds can
// hold. The bound of 9e12 ms is about 9e18 ns.
std::int64_t timeOfOleDays(double days) {
    // To the millisecond, which is what the start time carries.
    const double localMs = std::round((days - kOleEpochDays) * 86'400'000.0);
    // Nanoseconds in 64 bits: within about 290 years of 1970.
    if (!std::isfinite(localMs) || std::fabs(localMs) > 9.0e12) {
        return 0;
    }
    const auto local = static_cast<std::int64_t>(localMs);
    const std::time_t guess = static_cast<std::time_t>(local / 1000);
    // The offset depends on the UTC instant, which is not known until an offset has been
    // subtracted. So a first guess treats local time as UTC, and the offset is then read again at
    // the corrected instant.
    const long offset = utcOffsetSeconds(guess - utcOffsetSeconds(guess));
    return (local - std::int64_t{offset} * 1000) * kNsPerMs;
}

namespace {

// A letter's position in this string is its slot in m_columns. Case matters: 'L' is the data
// length code and 'l' is the byte length, while 'd' is the direction and 'D' is the first data
// byte.
constexpr std::string_view kColumnLetters = "NOTBIdRLlD";

}  // namespace

void TrcReader::setColumns(std::string_view letters) {
    m_columns.fill(-1);
    std::int8_t field = 0;
    for (const char c : letters) {
        if (c == ',' || c == ' ') {
            continue;
        }
        const std::size_t at = kColumnLetters.find(c);
        if (at != std::string_view::npos && field < 100) {
            m_columns[at] = field;
        }
        ++field;
    }
}

std::int8_t TrcReader::column(char letter) const {
    return m_columns[kColumnLetters.find(letter)];
}

void TrcReader::line(std::string_view text, std::uint64_t number,
                     const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return;
    }
    text.remove_prefix(start);
    // Only $FILEVERSION, $COLUMNS and $STARTTIME are acted on. A version line sets the default
    // columns only when no $COLUMNS line was seen before it, and $COLUMNS always replaces them.
    if (text.front() == ';') {
        if (text.rfind(";$FILEVERSION=", 0) == 0) {
            if (!m_columnsGiven) {
                setColumns(text.substr(14, 3) == "2.0" ? "N,O,T,I,d,l,D" : "N,O,T,B,I,d,R,L,D");
            }
        } else if (text.rfind(";$COLUMNS=", 0) == 0) {
            setColumns(text.substr(10));
            m_columnsGiven = true;
        } else if (text.rfind(";$STARTTIME=", 0) == 0) {
            // Reads at most 40 characters. If they do not parse as a finite number, the previous
            // start time is kept.
            const std::string value(text.substr(12, 40));
            char* end = nullptr;
            const double days = std::strtod(value.c_str(), &end);
            if (end != value.c_str() && std::isfinite(days)) {
                m_startNs = timeOfOleDays(days);
            }
        }
        return;
    }
    // 80 fields hold a line's leading columns plus up to 64 data bytes; fields past 80 are not
    // seen.
    std::string_view f[80];
    const std::size_t n = splitFields(text, f, 80);
    TraceFrame frame;
    auto bad = [&] { skipped.add(number); };
    // Each byte must be exactly two hex digits. The check fails when the line has fewer fields
    // than the length calls for.
    auto bytes = [&](std::size_t from, std::uint32_t length) {
        if (n < from + length) {
            return false;
        }
        for (std::uint32_t i = 0; i < length; ++i) {
            std::uint32_t b = 0;
            if (f[from + i].size() != 2 || !parseUnsignedText(f[from + i], 16, 255, b)) {
                return false;
            }
            frame.data[i] = static_cast<std::uint8_t>(b);
        }
        return true;
    };
    auto identifier = [&](std::string_view s) {
        std::uint32_t id = 0;
        if (!parseUnsignedText(s, 16, 0x1FFFFFFF, id)) {
            return false;
        }
        frame.id = id;
        if (s.size() > 4 || id > 0x7FF) {
            frame.flags |= kExtended;
        }
        return true;
    };
    auto isDirection = [](std::string_view s) {
        return s == "Rx" || s == "Tx" || s == "Warng" || s == "Error";
    };
    std::int64_t offset = 0;
    // The 1.x layout numbers its lines as "1)" and uses fixed positions instead of a column map.
    if (n > 0 && f[0].back() == ')') {
        // 1.x: N) O [bus] [dir] id [-] length bytes | RTR
        std::size_t i = 2;
        std::uint32_t bus = 1;
        // A bus is present when field 2 is not a direction but field 3 is. For example, "1) 841.2
        // 1 Rx 0123 8 ..." gives bus 1.
        if (n > i + 1 && !isDirection(f[i]) && isDirection(f[i + 1])) {
            if (!parseUnsignedText(f[i], 10, 256, bus) || bus == 0) {
                bad();
                return;
            }
            ++i;  // 1.2 and 1.3: the bus
        }
        std::string_view dir = "Rx";  // 1.0 has received frames only
        if (n > i && isDirection(f[i])) {
            dir = f[i++];
        }
        if (dir == "Warng") {
            return;  // the adapter's bus warnings: not frames
        }
        // i == 2 means the line has neither a bus nor a direction.
        if (n > i && f[i] == "FFFFFFFF" && i == 2) {
            return;  // 1.0: the adapter's bus state, not a frame
        }
        std::uint32_t length = 0;
        if (n < i + 2 || !parseMilliseconds(f[1], offset) || !identifier(f[i])) {
            bad();
            return;
        }
        ++i;
        // A "-" is skipped only when a length field follows it.
        if (f[i] == "-" && n > i + 1) {
            ++i;  // 1.3: reserved
        }
        if (!parseUnsignedText(f[i], 10, 8, length)) {
            bad();
            return;
        }
        ++i;
        frame.channel = static_cast<std::uint8_t>(std::min<std::uint32_t>(bus - 1, 255));
        if (dir == "Tx") {
            frame.flags |= kTx;
        }
        if (n > i && f[i] == "RTR") {
            frame.flags |= kRemote;
        } else if (!bytes(i, length)) {
            bad();
            return;
        }
        // An "Error" line keeps only kError: the Tx and remote flags set above are dropped.
        if (dir == "Error") {
            frame.flags = kError;
        }
        frame.length = frame.dlc = static_cast<std::uint8_t>(length);
    } else {
        // 2.x: the columns of the file
        const std::int8_t cType = column('T'), cBus = column('B'), cId = column('I'),
                          cDir = column('d'), cDlc = column('L'), cLength = column('l'),
                          cData = column('D'), cOffset = column('O');
        auto field = [&](std::int8_t c) {
            return c >= 0 && static_cast<std::size_t>(c) < n ? f[c] : std::string_view{};
        };
        // Without a T column, every line is read as a data frame.
        const std::string_view type = cType >= 0 ? field(cType) : std::string_view("DT");
        static constexpr std::string_view kFrames[] = {"DT", "RR", "FD", "FB", "FE", "BI", "ER"};
        if (std::find(std::begin(kFrames), std::end(kFrames), type) == std::end(kFrames)) {
            // Unknown two-letter uppercase types are skipped silently; any other type counts as a
            // bad line.
            if (type.size() == 2 && std::isupper(static_cast<unsigned char>(type[0]))) {
                return;  // status, events and counters: not frames
            }
            bad();
            return;
        }
        std::uint32_t bus = 1, code = 0;
        const std::string_view dir = cDir >= 0 ? field(cDir) : std::string_view("Rx");
        // An ER line may have "-" for its identifier; any other frame needs a valid one.
        const bool errorWithoutId = type == "ER" && field(cId) == "-";
        // The length field is checked against 15 when it is a length code (L) and against 64 when
        // it is a byte count (l).
        if (cId < 0 || (cDlc < 0 && cLength < 0) || cData < 0 ||
            !parseMilliseconds(field(cOffset), offset) ||
            (cBus >= 0 && (!parseUnsignedText(field(cBus), 10, 256, bus) || bus == 0)) ||
            (!errorWithoutId && !identifier(field(cId))) || (dir != "Rx" && dir != "Tx") ||
            !parseUnsignedText(field(cDlc >= 0 ? cDlc : cLength), 10, cDlc >= 0 ? 15 : 64, code)) {
            bad();
            return;
        }
        if (errorWithoutId) {
            frame.id = 0x80;  // a bus error, as error frames without their class are kept
        }
        frame.channel = static_cast<std::uint8_t>(std::min<std::uint32_t>(bus - 1, 255));
        if (dir == "Tx") {
            frame.flags |= kTx;
        }
        const bool fd = type == "FD" || type == "FB" || type == "FE" || type == "BI";
        // The column gives the data length code (L) or the data's length (l).
        std::uint32_t dlc = code;
        // With only a byte count, a classic frame may have 0–8 bytes. An FD frame must have a
        // length that isFdLength accepts, which is then turned into its code.
        if (cDlc < 0) {
            if (fd ? !isFdLength(static_cast<std::uint8_t>(code)) : code > 8) {
                bad();
                return;
            }
            dlc = fd ? dlcOfLength(static_cast<std::uint8_t>(code)) : code;
        }
        // For classic frames, codes 9–15 still carry only 8 bytes.
        std::uint32_t length = std::min<std::uint32_t>(dlc, 8);
        if (fd) {
            frame.flags |= kFd | ((type == "FB" || type == "BI") ? kBrs : 0) |
                           ((type == "FE" || type == "BI") ? kEsi : 0);
            length = fdLengthOfDlc(static_cast<std::uint8_t>(dlc));
        }
        if (type == "RR") {
            frame.flags |= kRemote;
        } else if (!bytes(static_cast<std::size_t>(cData), length)) {
            bad();
            return;
        }
        // An error frame keeps only its direction; the FD and remote flags are dropped.
        if (type == "ER") {
            frame.flags = static_cast<std::uint8_t>((frame.flags & kTx) | kError);
        }
        frame.length = static_cast<std::uint8_t>(length);
        frame.dlc = static_cast<std::uint8_t>(dlc);
    }
    // The line is counted as bad when addTimes rejects the start time plus the offset.
    if (!addTimes(m_startNs, offset, frame.timeNs)) {
        bad();
        return;
    }
    sink(frame);
}

void readTrc(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
             SkipReport& skipped) {
    // readTextWith feeds the text line by line to one TrcReader, so the header state carries over
    // from line to line.
    readTextWith<TrcReader>(text, sink, skipped);
}

std::vector<TraceFrame> readTrc(std::string_view text, SkipReport& skipped) {
    std::vector<TraceFrame> frames;
    readTrc(
        text, [&](const TraceFrame& f) { frames.push_back(f); }, skipped);
    return frames;
}

std::unique_ptr<TraceWriter> createTrcWriter(BlockFile file) {
    return std::make_unique<TrcWriter>(std::move(file));
}

}  // namespace tarvelo::trace
