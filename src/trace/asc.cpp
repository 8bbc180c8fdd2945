/*
 * Reads and writes the ASC text trace. AscWriter turns TraceFrames into a header block, one line
 * per frame and an end line. AscReader parses a file line by line; it takes the start time from a
 * "date" or "Begin Triggerblock" line, and the number base and time mode from the "base" line.
 * Frame times are seconds relative to that start, or to the previous frame in relative mode.
 * ascDate() and parseAscDate() convert the header's local-time date text, and readAsc() runs an
 * AscReader over a whole text through readTextWith.
 */
#include "trace/asc.h"
#include "trace/civil_time.h"
#include "trace/text_lines.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace tarvelo::trace {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// kWeekdays is indexed by tm_wday, and kMonths by tm_mon; monthOf() also uses kMonths when
// parsing.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A data byte: the two hex digits almost every file writes, at once; anything else as
// any number up to 255.
bool parseDataByte(std::string_view s, int base, std::uint32_t& value) {
    // The fast path takes exactly two hex digits, and a two-character token that is not hex fails
    // without a fallback. Other lengths, and the decimal base, go to parseUnsignedText capped at
    // 255.
    if (base == 16 && s.size() == 2) {
        const int hi = hexDigit(s[0]);
        const int lo = hexDigit(s[1]);
        if (hi >= 0 && lo >= 0) {
            value = static_cast<std::uint32_t>(hi * 16 + lo);
            return true;
        }
        return false;
    }
    return parseUnsignedText(s, base, 255, value);
}

// ASCII letters only: the words of the format are English and German, and the
// program's locale must not change what a file means.
int monthOf(std::string_view name) {
    // Only the German names that differ from the English ones are listed, and they must match
    // exactly, in case and bytes. 0 means no month matched.
    static constexpr std::pair<const char*, int> kGerman[] = {
        {"Mär", 3}, {"Mrz", 3}, {"Mai", 5}, {"Okt", 10}, {"Dez", 12}};
    for (int m = 0; m < 12; ++m) {
        if (equalsIgnoringCase(name, kMonths[m])) {
            return m + 1;
        }
    }
    for (const auto& [german, m] : kGerman) {
        if (name == german) {
            return m;
        }
    }
    return 0;
}

// "12.345678" (optionally signed, up to 9 decimals) to nanoseconds.
bool parseSeconds(std::string_view s, std::int64_t& ns) {
    // Accepts an optional leading minus, 1 to 10 whole digits, a dot and 1 to 9 fraction digits;
    // "5", ".5" and "5." all fail.
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 10 || s.size() - dot - 1 > 9 ||
        s.size() == dot + 1) {
        return false;
    }
    std::int64_t whole = 0, fraction = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == dot) {
            continue;
        }
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        if (i < dot) {
            whole = whole * 10 + (s[i] - '0');
        }
    }
    // Pads the fraction to nine digits, so "12.5" reads a fraction of 500000000 and gives
    // 12500000000 ns.
    for (std::size_t i = 0; i < 9; ++i) {
        const std::size_t at = dot + 1 + i;
        fraction = fraction * 10 + (at < s.size() ? s[at] - '0' : 0);
    }
    ns = whole * kNsPerSecond + fraction;
    if (negative) {
        ns = -ns;
    }
    return true;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Right-aligned decimal of at least `width` characters, padded with `pad`.
char* putUnsigned(char* p, std::uint64_t value, int width, char pad) {
    // Digits come out least significant first, so they are buffered and then copied back in
    // reverse; 20 places hold the longest 64-bit value. The output is not terminated. Example: 42
    // with width 4 and pad ' ' writes "  42".
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) {
        *p++ = pad;
    }
    while (n > 0) {
        *p++ = digits[--n];
    }
    return p;
}

class AscWriter final : public TraceWriter {
  public:
    explicit AscWriter(BlockFile file) : m_file(std::move(file)) {}

    bool write(const TraceFrame* frames, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            // The header, and with it the start time, is written before the first frame, so the
            // date line carries that frame's time.
            if (!m_started && !header(frames[i].timeNs)) {
                return false;
            }
            char line[512];
            // endUnit(1) follows each frame line, and endUnit(0) follows the header and end lines.
            // A failure stops the batch, with the earlier frames already appended.
            if (!m_file.append(line, format(frames[i], line)) || !m_file.endUnit(1)) {
                return false;
            }
        }
        return true;
    }
    bool flush() override { return m_file.flush(); }
    bool finish() override {
        if (!m_started) {
            // A trace with no frames still gets a header, dated now, so the file keeps its usual
            // shape.
            header(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
        }
        const char end[] = "End TriggerBlock\n";
        // The end line's result is dropped; only close() decides what finish() returns.
        m_file.append(end, sizeof end - 1) && m_file.endUnit(0);
        return m_file.close();
    }
    const std::string& error() const override { return m_file.error(); }
    std::uint64_t bytesWritten() const override { return m_file.appended(); }
    std::uint64_t bytesStored() const override { return m_file.bytes(); }
    std::uint64_t framesStored() const override { return m_file.frames(); }

  private:
    bool header(std::int64_t firstNs) {
        m_started = true;
        // The start to the millisecond: the date line keeps no more.
        m_startNs = firstNs - ((firstNs % 1'000'000) + 1'000'000) % 1'000'000;
        const std::string date = ascDate(m_startNs);
        const std::string text = "date " + date +
                                 "\nbase hex  timestamps absolute\ninternal events logged\n"
                                 "// version 9.0.0\nBegin Triggerblock " +
                                 date + "\n   0.000000 Start of measurement\n";
        return m_file.append(text.data(), text.size()) && m_file.endUnit(0);
    }

    std::size_t format(const TraceFrame& f, char* out) const {
        const std::int64_t rel = f.timeNs - m_startNs;
        const std::int64_t magnitude = rel < 0 ? -rel : rel;
        char* p = out;
        // The sign of a frame earlier than the start goes with its digits ("  -4.500000"):
        // a time is one field.
        const auto seconds = static_cast<std::uint64_t>(magnitude / kNsPerSecond);
        if (rel < 0) {
            char digits[24];
            const auto n = static_cast<int>(putUnsigned(digits, seconds, 1, ' ') - digits);
            for (int i = n + 1; i < 4; ++i) {
                *p++ = ' ';
            }
            *p++ = '-';
            std::memcpy(p, digits, static_cast<std::size_t>(n));
            p += n;
        } else {
            p = putUnsigned(p, seconds, 4, ' ');
        }
        *p++ = '.';
        p = putUnsigned(p, static_cast<std::uint64_t>(magnitude % kNsPerSecond / 1000), 6, '0');
        *p++ = ' ';
        const unsigned channel = f.channel + 1u;
        char id[16];
        {
            char* q = id;
            bool started = false;
            // Writes the 32-bit identifier in hex with no leading zeros but at least one digit,
            // then 'x' for an extended identifier. For example, 0x123 gives "123" and an extended
            // 0x18FF0001 gives "18FF0001x".
            for (int shift = 28; shift >= 0; shift -= 4) {
                const unsigned digit = (f.id >> shift) & 0xF;
                if (digit != 0 || started || shift == 0) {
                    *q++ = kHexDigits[digit];
                    started = true;
                }
            }
            if (f.has(kExtended)) {
                *q++ = 'x';
            }
            *q = '\0';
        }
        const char* dir = f.has(kTx) ? "Tx" : "Rx";
        if (f.has(kError)) {
            p += std::snprintf(p, 32, "%u  ErrorFrame\n", channel);
            return static_cast<std::size_t>(p - out);
        }
        if (f.has(kFd)) {
            // 0x1000 marks an FD frame, and BRS and ESI add 0x2000 and 0x4000. These flags go in
            // the third field after the data, which is where AscReader::line looks for them.
            const unsigned flags =
                (1u << 12) | (f.has(kBrs) ? 1u << 13 : 0u) | (f.has(kEsi) ? 1u << 14 : 0u);
            // The empty %32s leaves the symbolic name blank, so a reader finds brs right after the
            // identifier. The DLC is one hex digit and the length is decimal.
            p += std::snprintf(p, 80, "CANFD %3u %-4s %8s  %32s %d %d %x %2u", channel, dir, id, "",
                               f.has(kBrs) ? 1 : 0, f.has(kEsi) ? 1 : 0, f.dlc & 0xF,
                               unsigned{f.length});
            for (std::size_t i = 0; i < std::min<std::size_t>(f.length, 64); ++i) {
                p += std::snprintf(p, 4, " %02X", f.data[i]);
            }
            p += std::snprintf(p, 80, " %8d %4d %8X %8d %8d %8d %8d %8d\n", 0, 0, flags, 0, 0, 0, 0,
                               0);
            return static_cast<std::size_t>(p - out);
        }
        // The classic frames, most of any trace, without printf: "1  123  Rx   d 2 11 22".
        p = putUnsigned(p, channel, 1, ' ');
        *p++ = ' ';
        *p++ = ' ';
        const std::size_t idLength = std::strlen(id);
        std::memcpy(p, id, idLength);
        p += idLength;
        for (std::size_t i = idLength; i < 15; ++i) {
            *p++ = ' ';
        }
        *p++ = ' ';
        *p++ = dir[0];
        *p++ = dir[1];
        *p++ = ' ';
        *p++ = ' ';
        *p++ = ' ';
        if (f.has(kRemote)) {
            *p++ = 'r';
            *p++ = ' ';
            *p++ = kHexDigits[f.length & 0xF];
            *p++ = '\n';
            return static_cast<std::size_t>(p - out);
        }
        *p++ = 'd';
        *p++ = ' ';
        *p++ = kHexDigits[f.dlc & 0xF];
        for (std::size_t i = 0; i < std::min<std::size_t>(f.length, 8); ++i) {
            *p++ = ' ';
            *p++ = kHexDigits[f.data[i] >> 4];
            *p++ = kHexDigits[f.data[i] & 0xF];
        }
        *p++ = '\n';
        return static_cast<std::size_t>(p - out);
    }

    BlockFile m_file;
    bool m_started = false;
    std::int64_t m_startNs = 0;
};

}  // namespace

std::string ascDate(std::int64_t timeNs) {
    // Converts to local time through localCivilTime and writes a 12-hour clock with am/pm and
    // milliseconds. For example, 13:05:07.250 is written as "01:05:07.250 pm" after the weekday,
    // month and day.
    const std::time_t seconds = static_cast<std::time_t>(timeNs / kNsPerSecond);
    std::tm tm{};
    localCivilTime(seconds, tm);
    // Hours 0 and 12 both show as 12, and am or pm tells them apart.
    const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d.%03d %s %d", kWeekdays[tm.tm_wday],
                  kMonths[tm.tm_mon], tm.tm_mday, hour12, tm.tm_min, tm.tm_sec,
                  static_cast<int>(timeNs % kNsPerSecond / 1'000'000),
                  tm.tm_hour < 12 ? "am" : "pm", tm.tm_year + 1900);
    return text;
}

bool parseAscDate(std::string_view text, std::int64_t& timeNs) {
    std::string_view f[7];
    // The fields are weekday, month, day, time, an optional am/pm and the year, so 5 or 6 of them;
    // the weekday is never checked.
    const std::size_t n = splitFields(text, f, 7);
    if (n != 5 && n != 6) {
        return false;
    }
    const int month = monthOf(f[1]);
    std::uint32_t day = 0, year = 0;
    // The year is the last field in either form.
    if (month == 0 || !parseUnsignedText(f[2], 10, 31, day) || day == 0 ||
        !parseUnsignedText(f[n - 1], 10, 9999, year) || year < 1970) {
        return false;
    }
    // HH:MM:SS[.fraction]
    const std::string_view time = f[3];
    std::uint32_t hour = 0, minute = 0, second = 0;
    if (time.size() < 8 || time[2] != ':' || time[5] != ':' ||
        !parseUnsignedText(time.substr(0, 2), 10, 23, hour) ||
        !parseUnsignedText(time.substr(3, 2), 10, 59, minute) ||
        !parseUnsignedText(time.substr(6, 2), 10, 60, second)) {
        return false;
    }
    std::int64_t fractionNs = 0;
    if (time.size() > 8) {
        // The fraction is read by prefixing "0", so parseSeconds sees "0.123"; a fraction of more
        // than nine digits is refused here.
        if (time[8] != '.' || time.size() > 9 + 9 ||
            !parseSeconds("0" + std::string(time.substr(8)), fractionNs)) {
            return false;
        }
    }
    if (n == 6) {
        const bool pm = equalsIgnoringCase(f[4], "pm");
        if (!pm && !equalsIgnoringCase(f[4], "am")) {
            return false;
        }
        if (hour < 1 || hour > 12) {
            return false;
        }
        // 12 am becomes 0 (12 % 12), 12 pm stays 12 (0 plus 12), and 1 pm becomes 13.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    std::tm tm{};
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    // -1 lets mktime decide whether daylight saving applies on this local date.
    tm.tm_isdst = -1;
    // Dates past the year 2255 (9e9 s) would overflow the nanoseconds.
    if (year > 2255) {
        return false;
    }
    // mktime reads the fields as local time, the reverse of ascDate(), and reports failure as -1.
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1)) {
        return false;
    }
    timeNs = static_cast<std::int64_t>(seconds) * kNsPerSecond + fractionNs;
    return true;
}

void AscReader::line(std::string_view text, std::uint64_t number,
                     const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped) {
    // A line ending in CRLF loses its CR, leading blanks and tabs are skipped, and blank lines are
    // ignored.
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return;
    }
    text.remove_prefix(start);
    if (startsWithIgnoringCase(text, "date ")) {
        std::int64_t ns = 0;
        if (parseAscDate(text.substr(5), ns)) {
            // Both the start and the previous-frame time reset, so absolute and relative times
            // count from the new date. A date that fails to parse leaves both as they were.
            m_startNs = m_lastNs = ns;
        }
        return;
    }
    if (startsWithIgnoringCase(text, "base ")) {
        std::string_view f[5];
        const std::size_t n = splitFields(text, f, 5);
        // In "base hex  timestamps absolute", the second field picks the number base and the
        // fourth the time mode. Anything but "dec" means hex, and anything but "relative" means
        // absolute.
        m_decimal = n > 1 && equalsIgnoringCase(f[1], "dec");
        m_relative = n > 3 && equalsIgnoringCase(f[3], "relative");
        return;
    }
    if (startsWithIgnoringCase(text, "begin triggerblock")) {
        // 18 is the length of "begin triggerblock".
        std::string_view rest = text.substr(18);
        const std::size_t at = rest.find_first_not_of(" \t");
        std::int64_t ns = 0;
        if (at != std::string_view::npos && parseAscDate(rest.substr(at), ns)) {
            m_startNs = m_lastNs = ns;
        }
        return;
    }
    // Room for an FD frame's fields, kept per thread rather than cleared for every line:
    // only the fields the line before used are emptied, so that every field past this
    // line's last reads as empty.
    thread_local std::array<std::string_view, 100> fields;
    thread_local std::size_t used = 0;
    std::string_view* f = fields.data();
    const std::size_t n = splitFields(text, f, fields.size());
    // Fields past n still hold views from the previous line until they are cleared here. Clearing
    // them makes a check such as f[2] on a two-field line see an empty field.
    for (std::size_t i = n; i < used; ++i) {
        f[i] = {};
    }
    used = n;
    std::int64_t rel = 0;
    // A line that does not start with a time is ignored without being counted as skipped.
    if (n < 2 || !parseSeconds(f[0], rel)) {
        return;  // a header line, a comment or another event
    }
    const bool fd = f[1] == "CANFD";
    std::uint32_t channel = 0;
    // Channels run from 1 to 256 in the file; 0 passes this check but is rejected as bad further
    // down.
    if (!fd && !parseUnsignedText(f[1], 10, 256, channel)) {
        return;  // "Start of measurement", statistics, J1939 and other events
    }
    const int base = m_decimal ? 10 : 16;
    TraceFrame frame;
    // Records the line number of a line that looked like a frame but could not be read.
    auto bad = [&] { skipped.add(number); };
    // An identifier: Ok; digits out of range: Bad; not digits at all: not a frame.
    enum class Id { Ok, Bad, None };
    auto id = [&](std::string_view s) {
        std::string_view digits = s;
        // The 'x' suffix sets kExtended before parsing, which raises the cap from 11 bits to 29.
        // In hex, "7FF" is Ok, "800" is Bad and "800x" is Ok.
        if (!digits.empty() && (digits.back() == 'x' || digits.back() == 'X')) {
            frame.flags |= kExtended;
            digits.remove_suffix(1);
        }
        std::uint32_t value = 0;
        if (!parseUnsignedText(digits, base, 0xFFFFFFFF, value)) {
            return Id::None;
        }
        if (value > ((frame.flags & kExtended) ? 0x1FFFFFFFu : 0x7FFu)) {
            return Id::Bad;
        }
        frame.id = value;
        return Id::Ok;
    };
    auto direction = [&](std::string_view s) {
        if (s == "Tx") {
            frame.flags |= kTx;
            return true;
        }
        return s == "Rx";
    };
    std::size_t next = 2;
    if (fd && n >= 5 && equalsIgnoringCase(f[4], "ErrorFrame")) {
        // CANFD channel dir ErrorFrame ...: an error frame on that channel.
        if (!parseUnsignedText(f[2], 10, 256, channel) || !direction(f[3])) {
            bad();
            return;
        }
        // An FD error frame keeps only the direction flag that direction() may have set.
        frame.flags = static_cast<std::uint8_t>(kError | (frame.flags & kTx));
        frame.id = 0x80;
        frame.length = frame.dlc = 8;
    } else if (fd) {
        // CANFD channel dir id [name] brs esi dlc length bytes... duration bits flags ...
        std::uint32_t brs = 0, esi = 0, dlc = 0, length = 0;
        if (n < 9 || !parseUnsignedText(f[2], 10, 256, channel) || !direction(f[3]) ||
            id(f[4]) != Id::Ok) {
            bad();
            return;
        }
        next = 5;
        // The field after the identifier is brs, "0" or "1", unless a symbolic name sits there; a
        // name shifts every later field by one.
        if (f[next] != "0" && f[next] != "1") {
            ++next;  // a symbolic name
        }
        // The length must be a valid FD length, and the line must hold that many data fields.
        if (n < next + 4 || !parseUnsignedText(f[next], 10, 1, brs) ||
            !parseUnsignedText(f[next + 1], 10, 1, esi) ||
            !parseUnsignedText(f[next + 2], 16, 15, dlc) ||
            !parseUnsignedText(f[next + 3], 10, 64, length) ||
            !isFdLength(static_cast<std::uint8_t>(length)) || n < next + 4 + length) {
            bad();
            return;
        }
        next += 4;
        for (std::uint32_t i = 0; i < length; ++i) {
            std::uint32_t byte = 0;
            if (!parseUnsignedText(f[next + i], base, 255, byte)) {
                bad();
                return;
            }
            frame.data[i] = static_cast<std::uint8_t>(byte);
        }
        // The message flags after the data say what kind of frame this is: without EDL
        // (0x1000) a classic frame on an FD channel, a remote one with 0x10.
        std::uint32_t messageFlags = 0x1000;
        // The message flags are the third field after the data. A missing or unreadable field
        // counts as 0x1000, an FD frame.
        const std::size_t flagsAt = next + length + 2;
        if (n > flagsAt && !parseUnsignedText(f[flagsAt], 16, 0xFFFFFFFF, messageFlags)) {
            messageFlags = 0x1000;
        }
        // Without that bit the frame is classic, so more than 8 bytes is bad; a remote frame keeps
        // its DLC but carries no data.
        if ((messageFlags & 0x1000) == 0) {
            if (length > 8) {
                bad();
                return;
            }
            const bool remote = (messageFlags & 0x10) != 0;
            frame.flags |= remote ? kRemote : 0;
            frame.length = static_cast<std::uint8_t>(remote ? 0 : length);
            frame.dlc = static_cast<std::uint8_t>(dlc);
        } else {
            frame.flags |= kFd | (brs ? kBrs : 0) | (esi ? kEsi : 0);
            frame.length = static_cast<std::uint8_t>(length);
            frame.dlc = static_cast<std::uint8_t>(dlc);
        }
    } else if (equalsIgnoringCase(f[2], "ErrorFrame")) {
        frame.flags = kError;
        frame.id = 0x80;
        frame.length = frame.dlc = 8;
    } else {
        std::uint32_t dlc = 0;
        const Id identifier = id(f[2]);
        if (identifier == Id::None) {
            return;  // "Statistic:" and other events of a channel: not a frame
        }
        if (identifier == Id::Bad || n < 4 || !direction(f[3])) {
            bad();
            return;
        }
        // A remote frame's optional DLC, up to 8, sets both its length and its DLC; a missing or
        // unreadable DLC leaves them as they were.
        if (n > 4 && (f[4] == "r" || f[4] == "R")) {
            frame.flags |= kRemote;
            if (n > 5 && parseUnsignedText(f[5], base, 8, dlc)) {
                frame.length = frame.dlc = static_cast<std::uint8_t>(dlc);
            }
        } else if (n > 5 && (f[4] == "d" || f[4] == "D") &&
                   parseUnsignedText(f[5], base, 15, dlc)) {
            // Classic DLCs from 9 to 15 carry eight bytes, so "d F" with eight bytes reads length
            // 8 and DLC 15.
            const std::uint32_t length = std::min<std::uint32_t>(dlc, 8);
            if (n < 6 + length) {
                bad();
                return;
            }
            for (std::uint32_t i = 0; i < length; ++i) {
                std::uint32_t byte = 0;
                if (!parseDataByte(f[6 + i], base, byte)) {
                    bad();
                    return;
                }
                frame.data[i] = static_cast<std::uint8_t>(byte);
            }
            frame.length = static_cast<std::uint8_t>(length);
            frame.dlc = static_cast<std::uint8_t>(dlc);
        } else {
            bad();
            return;
        }
    }
    // The file numbers channels from 1, so channel 0 is bad and channel 1 becomes frame channel 0.
    if (channel == 0) {
        bad();
        return;
    }
    frame.channel = static_cast<std::uint8_t>(std::min<std::uint32_t>(channel - 1, 255));
    // Relative mode adds to the previous frame's time and absolute mode adds to the start; when
    // addTimes fails, the line is skipped.
    if (!addTimes(m_relative ? m_lastNs : m_startNs, rel, frame.timeNs)) {
        bad();
        return;
    }
    // Kept for relative mode, and reset by every date line.
    m_lastNs = frame.timeNs;
    sink(frame);
}

void readAsc(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
             SkipReport& skipped) {
    // readTextWith runs an AscReader over the text, passing each frame to sink and each unreadable
    // line to skipped.
    readTextWith<AscReader>(text, sink, skipped);
}

std::vector<TraceFrame> readAsc(std::string_view text, SkipReport& skipped) {
    std::vector<TraceFrame> frames;
    readAsc(
        text, [&](const TraceFrame& f) { frames.push_back(f); }, skipped);
    return frames;
}

std::unique_ptr<TraceWriter> createAscWriter(BlockFile file) {
    // From here the writer owns the BlockFile.
    return std::make_unique<AscWriter>(std::move(file));
}

}  // namespace tarvelo::trace
