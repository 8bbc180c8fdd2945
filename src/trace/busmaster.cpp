/*
 * Reads BUSMASTER text logs one line at a time into CAN frames. BusmasterReader::line sends each
 * line that begins with "***" to header, which sets the state that later frame lines are read by:
 * the number base, the time mode, the start date and the order of the columns. Every other
 * non-blank line is parsed as a frame and given to the sink, or counted as skipped by its line
 * number. Frame times depend on the mode: SYSTEM times go through systemTime, which moves the
 * log's day past each midnight and converts the local hour with mktime once per hour, while
 * ABSOLUTE and RELATIVE times are added to m_startNs.
 */
#include "trace/busmaster.h"
#include "trace/text_lines.h"

#include <ctime>

namespace tarvelo::trace {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerHour = 3600 * kNsPerSecond;
constexpr std::int64_t kNsPerDay = 24 * kNsPerHour;

// Only spaces and tabs are removed, not line ends; an all-blank string gives an empty view.
std::string_view trimmed(std::string_view s) {
    const std::size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    const std::size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// Splits `s` at `separator` into exactly `count` parts.
bool splitInto(std::string_view s, char separator, std::string_view* parts, std::size_t count) {
    // The first count - 1 parts each end at a separator, and the last takes the rest, which must
    // hold no separator. So "1:2:3" fails for four parts because there is no third colon, and
    // "1:2:3:4:5" fails because "4:5" is left over.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const std::size_t at = s.find(separator);
        if (at == std::string_view::npos) {
            return false;
        }
        parts[i] = s.substr(0, at);
        s.remove_prefix(at + 1);
    }
    parts[count - 1] = s;
    return s.find(separator) == std::string_view::npos;
}

// "h:m:s:fraction" as nanoseconds; hours up to `maxHours`, the fraction a decimal
// fraction of the second (1 to 9 digits).
bool parseTime(std::string_view s, std::uint64_t maxHours, std::int64_t& ns) {
    std::string_view p[4];
    std::uint64_t h = 0, m = 0, sec = 0;
    if (!splitInto(s, ':', p, 4) || p[3].empty() || p[3].size() > 9 ||
        !parseUnsignedText(p[0], 10, maxHours, h) || !parseUnsignedText(p[1], 10, 59, m) ||
        !parseUnsignedText(p[2], 10, 59, sec)) {
        return false;
    }
    std::int64_t fraction = 0;
    // The fraction is padded on the right to nine digits, so "9951" reads as 995100000 ns.
    // "23:59:59:9951" then gives (23*60+59)*60+59 = 86399 s, which is 86399995100000 ns.
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = i < p[3].size() ? p[3][i] : '0';
        if (c < '0' || c > '9') {
            return false;
        }
        fraction = fraction * 10 + (c - '0');
    }
    ns = ((static_cast<std::int64_t>(h) * 60 + static_cast<std::int64_t>(m)) * 60 +
          static_cast<std::int64_t>(sec)) *
             kNsPerSecond +
         fraction;
    return true;
}

// The day after year-month-day.
void nextDay(int& year, int& month, int& day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // This is the Gregorian rule, so 2028 and 2000 are leap years and 2100 is not. For example,
    // 2028-02-28 becomes 2028-02-29, and 2026-12-31 becomes 2027-01-01. month must be 1 to 12
    // because it indexes kDays.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = month == 2 && leap ? 29 : kDays[month - 1];
    if (++day > last) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
}

}  // namespace

// A UTF-8 byte order mark and leading spaces, tabs and line ends are skipped, then "***BUSMASTER"
// is matched without regard to case. Empty or all-blank input gives false.
bool isBusmasterLog(std::string_view start) {
    if (start.substr(0, 3) == "\xEF\xBB\xBF") {
        start.remove_prefix(3);
    }
    const std::size_t at = start.find_first_not_of(" \t\r\n");
    return at != std::string_view::npos && startsWithIgnoringCase(start.substr(at), "***BUSMASTER");
}

bool BusmasterReader::systemTime(std::int64_t dayNs, std::int64_t& timeNs) {
    // Take a last time of 23:59:59.9951 (86399.9951 s) followed by 0:00:00.0012. Since 0.0012 s +
    // 43200 s is below 86399.9951 s, the day advances. A step back from 10:00 to 09:59 stays on
    // the same day. The cached hour is dropped because the same hour on a new day is a different
    // instant.
    if (m_lastDayNs >= 0 && dayNs + kNsPerDay / 2 < m_lastDayNs) {
        nextDay(m_year, m_month, m_day);  // past midnight
        ++m_days;
        m_hourStartOfDayNs = -1;
    }
    m_lastDayNs = dayNs;
    if (!m_dated) {
        // Undated logs count UTC days since 1970 without any conversion. For example, the second
        // day (m_days 1) at 01:00 gives 86400 + 3600 s.
        timeNs = m_days * kNsPerDay + dayNs;
        return true;
    }
    // mktime is called only when the hour changes. tm_isdst -1 lets the C library decide whether
    // summer time applies at that local hour. The rest of the hour is added afterwards. For
    // example, 23:59:59.9951 has hourStart 23:00, and timeNs is mktime of 23:00 on the log's day
    // plus 59 min 59.9951 s.
    const std::int64_t hourStart = dayNs - dayNs % kNsPerHour;
    if (hourStart != m_hourStartOfDayNs) {
        std::tm tm{};
        tm.tm_year = m_year - 1900;
        tm.tm_mon = m_month - 1;
        tm.tm_mday = m_day;
        tm.tm_hour = static_cast<int>(hourStart / kNsPerHour);
        tm.tm_isdst = -1;
        const std::time_t seconds = std::mktime(&tm);
        // A failed conversion, or a year past 2255, makes the call false and leaves the cached
        // hour as it was.
        if (seconds == static_cast<std::time_t>(-1) || m_year > 2255) {
            return false;
        }
        m_hourNs = static_cast<std::int64_t>(seconds) * kNsPerSecond;
        m_hourStartOfDayNs = hourStart;
    }
    timeNs = m_hourNs + (dayNs - hourStart);
    return true;
}

void BusmasterReader::header(std::string_view text, SkipReport& skipped) {
    // line passes only text that starts with "***". Those three bytes and an optional closing
    // "***" are removed before matching, so "***HEX***" is compared as "HEX".
    text.remove_prefix(3);
    if (text.size() >= 3 && text.substr(text.size() - 3) == "***") {
        text.remove_suffix(3);
    }
    text = trimmed(text);
    if (startsWithIgnoringCase(text, "PROTOCOL ")) {
        const std::string_view protocol = trimmed(text.substr(9));
        // Any protocol not starting with "CAN" marks the frame lines after it for skipping until
        // another PROTOCOL header names CAN. The note quotes at most 20 characters and is given
        // once per reader.
        m_otherProtocol = !startsWithIgnoringCase(protocol, "CAN");
        if (m_otherProtocol && !m_saidProtocol) {
            m_saidProtocol = true;
            skipped.addNote("BUSMASTER log of protocol " + std::string(protocol.substr(0, 20)) +
                            ": only CAN logs are read");
        }
    } else if (equalsIgnoringCase(text, "HEX")) {
        m_decimal = false;
    } else if (equalsIgnoringCase(text, "DEC")) {
        m_decimal = true;
    } else if (equalsIgnoringCase(text, "SYSTEM MODE")) {
        m_mode = Mode::System;
    } else if (equalsIgnoringCase(text, "ABSOLUTE MODE")) {
        m_mode = Mode::Absolute;
    } else if (equalsIgnoringCase(text, "RELATIVE MODE")) {
        m_mode = Mode::Relative;
    } else if (startsWithIgnoringCase(text, "START DATE AND TIME ")) {
        // D:M:YYYY h:m:s:ms (the time's last field is milliseconds here)
        std::string_view f[3];
        std::string_view date[3];
        std::string_view time[4];
        std::uint32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, ms = 0;
        // The text after the 20 characters "START DATE AND TIME " must split into exactly two
        // fields, the date and the time. The year must be 1970 to 2255, and day and month start
        // from 1. On any failure the earlier date state and m_startNs stay, and a note quoting up
        // to 40 characters is given once.
        if (splitFields(text.substr(20), f, 3) != 2 || !splitInto(f[0], ':', date, 3) ||
            !splitInto(f[1], ':', time, 4) || !parseUnsignedText(date[0], 10, 31, day) ||
            day == 0 || !parseUnsignedText(date[1], 10, 12, month) || month == 0 ||
            !parseUnsignedText(date[2], 10, 2255, year) || year < 1970 ||
            !parseUnsignedText(time[0], 10, 23, hour) ||
            !parseUnsignedText(time[1], 10, 59, minute) ||
            !parseUnsignedText(time[2], 10, 59, second) ||
            !parseUnsignedText(time[3], 10, 999, ms)) {
            if (!m_saidDate) {
                m_saidDate = true;
                skipped.addNote("BUSMASTER start date not read: " +
                                std::string(text.substr(20, 40)));
            }
            return;
        }
        // For example, 23:59:59:990 gives 86399 s + 990 ms = 86399990000000 ns.
        const std::int64_t timeOfDay =
            ((std::int64_t{hour} * 60 + minute) * 60 + second) * kNsPerSecond +
            std::int64_t{ms} * 1'000'000;
        m_dated = true;
        m_year = static_cast<int>(year);
        m_month = static_cast<int>(month);
        m_day = static_cast<int>(day);
        // A new start date restarts the day tracking, so later midnights count from it. m_startNs
        // becomes that moment, or 0 when systemTime cannot convert it.
        m_days = 0;
        m_lastDayNs = -1;
        m_hourStartOfDayNs = -1;
        if (!systemTime(timeOfDay, m_startNs)) {
            m_startNs = 0;
        }
    } else if (!text.empty() && text.front() == '<') {
        // <Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>
        static constexpr std::string_view kNames[kColumns] = {"Time", "Tx/Rx", "Channel",  "CAN ID",
                                                              "Type", "DLC",   "DataBytes"};
        std::array<int, kColumns> columns;
        columns.fill(-1);
        int field = 0;
        std::size_t at = 0;
        // Each "<name>" is one field, numbered from 0 in order. "Data Bytes" is also accepted for
        // the data column, and an unknown name uses up a field number without naming a column. At
        // most 64 names are read, and a missing ">" drops the whole header.
        while (at < text.size() && text[at] == '<' && field < 64) {
            const std::size_t close = text.find('>', at);
            if (close == std::string_view::npos) {
                return;
            }
            std::string_view name = text.substr(at + 1, close - at - 1);
            for (std::size_t c = 0; c < kColumns; ++c) {
                if (equalsIgnoringCase(name, kNames[c]) ||
                    (c == kData && equalsIgnoringCase(name, "Data Bytes"))) {
                    columns[c] = field;
                }
            }
            ++field;
            at = close + 1;
        }
        // Every column must be named and the data must be the last field. Otherwise m_columns
        // keeps its earlier order, since nothing is copied until these checks pass.
        for (int c : columns) {
            if (c < 0) {
                return;  // not a CAN log's columns: the defaults stay
            }
        }
        if (columns[kData] != field - 1) {
            return;
        }
        for (std::size_t c = 0; c < kColumns; ++c) {
            m_columns[c] = static_cast<std::uint8_t>(columns[c]);
        }
    }
}

void BusmasterReader::line(std::string_view text, std::uint64_t number,
                           const std::function<void(const TraceFrame&)>& sink,
                           SkipReport& skipped) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return;
    }
    text.remove_prefix(start);
    if (text.substr(0, 3) == "***") {
        header(text, skipped);
        return;
    }
    auto bad = [&] { skipped.add(number); };
    // Under another protocol, every non-blank line that is not a header is counted as skipped.
    if (m_otherProtocol) {
        bad();
        return;
    }
    std::string_view f[80];
    const std::size_t n = splitFields(text, f, 80);
    // With the default columns the minimum is six fields: a frame with no data bytes (a remote
    // frame or length 0) ends at the DLC.
    if (n < kColumns - 1) {
        bad();
        return;
    }
    const std::string_view dir = f[m_columns[kDir]];
    const std::string_view type = f[m_columns[kType]];
    std::string_view id = f[m_columns[kId]];
    TraceFrame frame;
    std::uint32_t channel = 0, length = 0;
    std::int64_t time = 0;
    if (equalsIgnoringCase(dir, "Tx")) {
        frame.flags |= kTx;
    } else if (!equalsIgnoringCase(dir, "Rx")) {
        bad();
        return;
    }
    // The type's length marks a remote frame: "sr" and "xr" have two letters.
    if (equalsIgnoringCase(type, "x") || equalsIgnoringCase(type, "xr")) {
        frame.flags |= kExtended;
    } else if (!equalsIgnoringCase(type, "s") && !equalsIgnoringCase(type, "sr")) {
        bad();
        return;
    }
    const bool remote = type.size() == 2;
    // A "0x" prefix is accepted only in HEX logs. In DEC logs it fails the decimal parse.
    if (!m_decimal && (id.substr(0, 2) == "0x" || id.substr(0, 2) == "0X")) {
        id.remove_prefix(2);
    }
    // Channels 1 to 256 are stored as 0 to 255. A remote DLC is at most 8. A data length above 8
    // must be an FD length and makes an FD frame. Hours may be at most 23 in SYSTEM mode and up to
    // 9,999,999 otherwise.
    if (!parseUnsignedText(id, m_decimal ? 10 : 16, frame.has(kExtended) ? 0x1FFFFFFF : 0x7FF,
                           frame.id) ||
        !parseUnsignedText(f[m_columns[kChannel]], 10, 256, channel) || channel == 0 ||
        !parseUnsignedText(f[m_columns[kDlc]], 10, remote ? 8 : 64, length) ||
        (length > 8 && !isFdLength(static_cast<std::uint8_t>(length))) ||
        !parseTime(f[m_columns[kTime]], m_mode == Mode::System ? 23 : 9'999'999, time)) {
        bad();
        return;
    }
    frame.channel = static_cast<std::uint8_t>(channel - 1);
    frame.length = static_cast<std::uint8_t>(length);
    frame.dlc = length > 8 ? dlcOfLength(frame.length) : frame.length;
    if (remote) {
        frame.flags |= kRemote;
    } else {
        if (length > 8) {
            frame.flags |= kFd;
        }
        const std::size_t first = m_columns[kData];
        // The data bytes start at the data column's field. A line with fewer than `length` of them
        // is skipped, while extra fields are ignored.
        if (n < first + length) {
            bad();
            return;
        }
        for (std::size_t i = 0; i < length; ++i) {
            const std::string_view b = f[first + i];
            // A byte is at most two hex digits or three decimal characters, with a value up to
            // 255.
            if (b.size() > (m_decimal ? 3u : 2u) ||
                !parseUnsignedText(b, m_decimal ? 10 : 16, 255, frame.data[i])) {
                bad();
                return;
            }
        }
    }
    switch (m_mode) {
        case Mode::System:
            if (!systemTime(time, frame.timeNs)) {
                bad();
                return;
            }
            break;
        case Mode::Absolute:
            if (!addTimes(m_startNs, time, frame.timeNs)) {
                bad();
                return;
            }
            break;
        case Mode::Relative:
            // Each RELATIVE frame becomes the base for the next, so three lines of "0:00:00:0010"
            // give frames 1 ms apart. A skipped line does not move the base.
            if (!addTimes(m_startNs, time, frame.timeNs)) {
                bad();
                return;
            }
            m_startNs = frame.timeNs;
            break;
    }
    sink(frame);
}

void readBusmaster(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
                   SkipReport& skipped) {
    readTextWith<BusmasterReader>(text, sink, skipped);
}

std::vector<TraceFrame> readBusmaster(std::string_view text, SkipReport& skipped) {
    // Frames are collected in the order the sink receives them; skipped lines go to `skipped`
    // only.
    std::vector<TraceFrame> frames;
    readBusmaster(
        text, [&](const TraceFrame& f) { frames.push_back(f); }, skipped);
    return frames;
}

}  // namespace tarvelo::trace
