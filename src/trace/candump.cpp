/*
 * Writes TraceFrames as candump log lines and reads such lines back. formatCandumpLine builds a
 * line into a caller's buffer of kCandumpMaxLine bytes using lookup tables for the digits, and
 * candumpLine wraps that in a string. Reading runs from CandumpReader::line through
 * parseCandumpLine and parseCandumpFields, which check the time, id, data and direction before
 * CandumpChannels turns the interface name into a channel number. The reader holds that mapping,
 * so a name keeps its number for the whole text. Failing lines are counted by number, while blank
 * lines, comments and DROPCOUNT notes are passed over.
 */
#include "trace/candump.h"
#include "trace/text_lines.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarvelo::trace {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// Bit 29 of an 8-digit id marks an error frame; it lies just above the 29 id bits.
constexpr std::uint32_t kErrorFlag = 0x20000000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kMaxSeconds = 9'000'000'000;

// "00".."99": two digits a division, for the time that every line starts with.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Digits are built right to left, two at a time from kDigitPairs, in a 20-byte buffer, which holds
// any u64. They are then left-padded with zeros to `width`, and a longer number is never cut. For
// example, 1234 with width 6 gives "001234". The returned pointer is the end of what was written.
char* putDecimal(char* p, std::uint64_t value, int width) {
    char digits[20];
    int n = 20;
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        digits[--n] = kDigitPairs[pair + 1];
        digits[--n] = kDigitPairs[pair];
    }
    if (value >= 10) {
        digits[--n] = kDigitPairs[value * 2 + 1];
        digits[--n] = kDigitPairs[value * 2];
    } else {
        digits[--n] = static_cast<char>('0' + value);
    }
    for (int i = 20 - n; i < width; ++i) {
        *p++ = '0';
    }
    std::memcpy(p, digits + n, static_cast<std::size_t>(20 - n));
    return p + (20 - n);
}

// "00".."FF" by byte value.
constexpr auto kHexPairs = [] {
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
        pairs[2 * i] = kHex[i >> 4];
        pairs[2 * i + 1] = kHex[i & 0xF];
    }
    return pairs;
}();

// Exactly `digits` nibbles are written, most significant first, and higher bits are dropped. For
// example, 0x1234 with 3 digits gives "234".
char* putHex(char* p, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        *p++ = kHex[(value >> shift) & 0xF];
    }
    return p;
}

bool parseHex(std::string_view s, std::uint32_t& value) {
    // At most 8 digits are allowed, so the value fits 32 bits without overflow. An empty string
    // fails.
    if (s.empty() || s.size() > 8) {
        return false;
    }
    value = 0;
    for (char c : s) {
        const int v = hexDigit(c);
        if (v < 0) {
            return false;
        }
        value = value << 4 | static_cast<std::uint32_t>(v);
    }
    return true;
}

// Pairs of hex digits into `out`; false on an odd count, a bad digit or too many.
bool parseBytes(std::string_view s, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    // An odd length fails before any digit is checked. On a bad digit, `count` and the bytes
    // before it are already written to `out`.
    if (s.size() % 2 != 0 || s.size() / 2 > capacity) {
        return false;
    }
    count = s.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        const int hi = hexDigit(s[2 * i]);
        const int lo = hexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// "(seconds.fraction)" to nanoseconds.
bool parseTime(std::string_view s, std::int64_t& ns) {
    if (s.size() < 4 || s.front() != '(' || s.back() != ')') {
        return false;
    }
    s = s.substr(1, s.size() - 2);
    const std::size_t dot = s.find('.');
    // At most 12 digits before the dot keep `seconds` well inside 64 bits until the kMaxSeconds
    // check. The parentheses, a dot and at least one digit on each side are required.
    if (dot == std::string_view::npos || dot == 0 || dot > 12) {
        return false;
    }
    const std::string_view whole = s.substr(0, dot);
    const std::string_view fraction = s.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 9) {
        return false;
    }
    std::int64_t seconds = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') {
            return false;
        }
        seconds = seconds * 10 + (c - '0');
    }
    // Nanoseconds since 1970 fit 64 bits until 2262; later times are no CAN trace's.
    if (seconds > kMaxSeconds) {
        // At the limit, 9e9 s times 1e9 plus a fraction below 1e9 stays under the int64 maximum of
        // about 9.22e18.
        return false;
    }
    std::int64_t nanos = 0;
    // The fraction is padded on the right to nine digits, so "(1700000000.123456)" gives 123456000
    // ns.
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') {
            return false;
        }
        nanos = nanos * 10 + (c - '0');
    }
    ns = seconds * kNsPerSecond + nanos;
    return true;
}

}  // namespace

std::size_t formatCandumpLine(const TraceFrame& f, char* out, std::string_view name) {
    char* p = out;
    // Negative times are written as 0.
    const std::int64_t t = std::max<std::int64_t>(f.timeNs, 0);
    *p++ = '(';
    // Consecutive frames mostly share their second: its digits are kept.
    thread_local std::int64_t cachedSecond = -1;
    thread_local char secondText[20];
    thread_local std::size_t secondLength = 0;
    // The initial -1 matches no second, so the first call always formats. Each thread keeps its
    // own copy, and the seconds are zero-padded to 10 digits, so 5 s becomes "0000000005".
    if (t / kNsPerSecond != cachedSecond) {
        cachedSecond = t / kNsPerSecond;
        secondLength = static_cast<std::size_t>(
            putDecimal(secondText, static_cast<std::uint64_t>(cachedSecond), 10) - secondText);
    }
    std::memcpy(p, secondText, secondLength);
    p += secondLength;
    *p++ = '.';
    // Only microseconds are written, as six digits: 123456789 ns becomes ".123456", and anything
    // below a microsecond is dropped.
    p = putDecimal(p, static_cast<std::uint64_t>(t % kNsPerSecond / 1000), 6);
    // Without a name the interface is "can" plus the channel, so channel 0 gives "can0". A given
    // name is cut to kCandumpMaxName characters.
    if (name.empty()) {
        std::memcpy(p, ") can", 5);
        p += 5;
        p = putDecimal(p, f.channel, 1);
    } else {
        *p++ = ')';
        *p++ = ' ';
        const std::size_t n = std::min(name.size(), kCandumpMaxName);
        std::memcpy(p, name.data(), n);
        p += n;
    }
    *p++ = ' ';
    // An error frame is written as bit 29 plus its id in 8 digits. An extended id also uses 8
    // digits. A standard id is masked to 11 bits and written as 3 digits, so 0x123 gives "123#".
    if (f.has(kError)) {
        p = putHex(p, kErrorFlag | (f.id & 0x1FFFFFFF), 8);
    } else if (f.has(kExtended)) {
        p = putHex(p, f.id & 0x1FFFFFFF, 8);
    } else {
        p = putHex(p, f.id & 0x7FF, 3);
    }
    *p++ = '#';
    const std::size_t length = std::min<std::size_t>(f.length, f.has(kFd) ? 64 : 8);
    // An FD frame gets "##" and a flags digit from 0 to 3, with BRS as 1 and ESI as 2, so BRS
    // alone gives "##1". A classic remote frame gets "R", followed by its length digit when that
    // is not zero.
    if (f.has(kFd)) {
        *p++ = '#';
        *p++ = kHex[(f.has(kBrs) ? 1 : 0) | (f.has(kEsi) ? 2 : 0)];
    } else if (f.has(kRemote)) {
        *p++ = 'R';
        if (length > 0) {
            *p++ = static_cast<char>('0' + length);
        }
    }
    // A classic remote frame writes no data. An FD frame always writes its data, even when it is
    // also flagged remote.
    if (!f.has(kRemote) || f.has(kFd)) {
        for (std::size_t i = 0; i < length; ++i) {
            std::memcpy(p, &kHexPairs[2 * f.data[i]], 2);
            p += 2;
        }
    }
    // A classic frame's DLC above 8 (still 8 bytes) is kept as a raw DLC.
    if (!f.has(kFd) && length == 8 && f.dlc > 8 && f.dlc <= 15) {
        *p++ = '_';
        *p++ = kHex[f.dlc];
    }
    *p++ = ' ';
    *p++ = f.has(kTx) ? 'T' : 'R';
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

std::string candumpLine(const TraceFrame& frame) {
    char buffer[kCandumpMaxLine];
    return std::string(buffer, formatCandumpLine(frame, buffer));
}

std::string candumpInterfaceName(std::string_view name) {
    // A name is accepted when it has 1 to kCandumpMaxName printable ASCII characters, with no
    // space or '#', and does not start with '(', which would read as a time. Anything else gives
    // an empty string.
    if (name.empty() || name.size() > kCandumpMaxName || name.front() == '(') {
        return {};
    }
    for (char c : name) {
        if (c <= ' ' || c > '~' || c == '#') {
            return {};
        }
    }
    return std::string(name);
}

namespace {

// Interface names are a few characters ("can0", "vcan1"): those of 4 to 8 are compared
// as two overlapping 4-byte words, without a loop or a library call per line.
[[gnu::always_inline]] inline bool sameName(const std::string& known, std::string_view name) {
    const std::size_t n = name.size();
    if (known.size() != n) {
        return false;
    }
    // For example, "vcan1" is compared as "vcan" and "can1". For lengths 4 to 8 the two words
    // cover every byte between them.
    if (n >= 4 && n <= 8) {
        std::uint32_t a = 0, b = 0, c = 0, d = 0;
        std::memcpy(&a, known.data(), 4);
        std::memcpy(&b, name.data(), 4);
        std::memcpy(&c, known.data() + n - 4, 4);
        std::memcpy(&d, name.data() + n - 4, 4);
        return a == b && c == d;
    }
    return known == name;
}

}  // namespace

std::optional<std::uint8_t> CandumpChannels::channelOf(std::string_view name) {
    // m_last remembers the last match, so a run of lines from one interface needs no search.
    // Otherwise the names are searched in order, and a name not found goes to added.
    if (m_last < m_names.size() && sameName(m_names[m_last], name)) {
        return m_channels[m_last];
    }
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (sameName(m_names[i], name)) {
            m_last = i;
            return m_channels[i];
        }
    }
    return added(name);
}

// A name met for the first time (kept out of the per-line path above).
std::optional<std::uint8_t> CandumpChannels::added(std::string_view name) {
    if (m_taken.all()) {
        return std::nullopt;
    }
    // Up to three trailing digits choose the number, so "can1" gets 1 and "vcan0012" gets 12. A
    // name without digits, above 255, or whose number is taken gets the lowest free number
    // instead. When none is free, nullopt makes the line bad.
    std::size_t digits = 0;
    while (digits < name.size() && digits < 3 && name[name.size() - 1 - digits] >= '0' &&
           name[name.size() - 1 - digits] <= '9') {
        ++digits;
    }
    unsigned wanted = 256;
    if (digits > 0) {
        wanted = 0;
        for (char c : name.substr(name.size() - digits)) {
            wanted = wanted * 10 + static_cast<unsigned>(c - '0');
        }
    }
    if (wanted > 255 || m_taken.test(wanted)) {
        wanted = 0;
        while (m_taken.test(wanted)) {
            ++wanted;
        }
    }
    m_taken.set(wanted);
    m_names.emplace_back(name);
    m_channels.push_back(static_cast<std::uint8_t>(wanted));
    m_last = m_names.size() - 1;
    return static_cast<std::uint8_t>(wanted);
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool mentionsDropCount(std::string_view text) {
    return text.find("DROPCOUNT") != std::string_view::npos;
}

LineKind parseCandumpFields(std::string_view line, std::size_t start, CandumpChannels& channels,
                            TraceFrame& out, std::string_view& interface) {
    // Lines longer than kCandumpMaxLine are rejected before splitting.
    if (line.size() > kCandumpMaxLine) {
        return LineKind::Bad;
    }
    // Up to four fields separated by spaces or tabs.
    std::string_view fields[5];
    std::size_t count = 0;
    for (std::size_t i = start; i < line.size() && count < 5;) {
        std::size_t end = i;
        while (end < line.size() && !isBlank(line[end])) {
            ++end;
        }
        fields[count++] = line.substr(i, end - i);
        i = end;
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
    }
    // A fifth field makes the line bad. With three fields there is no direction, and the frame
    // stays received.
    if (count < 3 || count > 4) {
        return LineKind::Bad;
    }
    interface = fields[1];
    TraceFrame f;
    if (!parseTime(fields[0], f.timeNs) || fields[1].empty()) {
        return LineKind::Bad;
    }
    if (count == 4) {
        if (fields[3] == "T" || fields[3] == "t") {
            f.flags |= kTx;
        } else if (fields[3] != "R" && fields[3] != "r") {
            return LineKind::Bad;
        }
    }
    const std::string_view frame = fields[2];
    const std::size_t hash = frame.find('#');
    if (hash == std::string_view::npos) {
        return LineKind::Bad;
    }
    const std::string_view idText = frame.substr(0, hash);
    std::string_view rest = frame.substr(hash + 1);
    std::uint32_t id = 0;
    // The id's width decides the frame's kind. Three digits mean a standard id of at most 0x7FF.
    // Eight digits with bit 29 set mean an error frame, with that bit cleared from the id, so
    // "20000080" is error id 0x80. Other 8-digit ids are extended, at most 0x1FFFFFFF, so
    // "40000000" fails.
    if ((idText.size() != 3 && idText.size() != 8) || !parseHex(idText, id)) {
        return LineKind::Bad;
    }
    if (idText.size() == 3) {
        if (id > 0x7FF) {
            return LineKind::Bad;
        }
    } else if (id & kErrorFlag) {
        f.flags |= kError;
        id &= 0x1FFFFFFF;
    } else if (id > 0x1FFFFFFF) {
        return LineKind::Bad;
    } else {
        f.flags |= kExtended;
    }
    f.id = id;
    if (!rest.empty() && rest.front() == '#') {
        // CAN FD: a flags digit, then the data.
        if (rest.size() < 2 || hexDigit(rest[1]) < 0 || f.has(kError)) {
            return LineKind::Bad;
        }
        const int flags = hexDigit(rest[1]);
        f.flags |= kFd | ((flags & 1) ? kBrs : 0) | ((flags & 2) ? kEsi : 0);
        std::size_t n = 0;
        if (!parseBytes(rest.substr(2), f.data.data(), 64, n) ||
            !isFdLength(static_cast<std::uint8_t>(n))) {
            return LineKind::Bad;
        }
        f.length = static_cast<std::uint8_t>(n);
        f.dlc = dlcOfLength(f.length);
    } else {
        // A raw DLC after "_" stands for 8 bytes sent with a DLC of 9 to 15.
        std::uint8_t rawDlc = 0;
        const std::size_t underscore = rest.find('_');
        // For example, "123#0102030405060708_C" gives dlc 12 with 8 data bytes. The raw digit must
        // be 9 to F, and the data must be exactly 8 bytes, checked after the data is read.
        if (underscore != std::string_view::npos) {
            const std::string_view raw = rest.substr(underscore + 1);
            if (raw.size() != 1 || hexDigit(raw[0]) < 9) {
                return LineKind::Bad;
            }
            rawDlc = static_cast<std::uint8_t>(hexDigit(raw[0]));
            rest = rest.substr(0, underscore);
        }
        if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
            // "R" alone asks for 0 bytes, and "R0" to "R8" give the length. An error id cannot be
            // remote, and a raw DLC on a remote frame needs "R8".
            if (f.has(kError) || rest.size() > 2) {
                return LineKind::Bad;
            }
            f.flags |= kRemote;
            f.length = 0;
            if (rest.size() == 2) {
                if (rest[1] < '0' || rest[1] > '8') {
                    return LineKind::Bad;
                }
                f.length = static_cast<std::uint8_t>(rest[1] - '0');
            }
        } else {
            std::size_t n = 0;
            if (!parseBytes(rest, f.data.data(), 8, n)) {
                return LineKind::Bad;
            }
            f.length = static_cast<std::uint8_t>(n);
        }
        if (rawDlc != 0 && f.length != 8) {
            return LineKind::Bad;
        }
        f.dlc = rawDlc != 0 ? rawDlc : f.length;
    }
    // A DROPCOUNT note takes no channel.
    if (mentionsDropCount(fields[1])) {
        return LineKind::Blank;
    }
    // Only here does the name take a channel number; `out` is written only for a frame, so a bad
    // line leaves the caller's frame unchanged.
    const std::optional<std::uint8_t> channel = channels.channelOf(fields[1]);
    if (!channel) {
        return LineKind::Bad;
    }
    f.channel = *channel;
    out = f;
    return LineKind::Frame;
}

}  // namespace

LineKind parseCandumpLine(std::string_view line, CandumpChannels& channels, TraceFrame& out) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start])) {
        ++start;
    }
    // After leading blanks, an empty line or one starting with '#' is a comment.
    if (start == line.size() || line[start] == '#') {
        return LineKind::Blank;
    }
    // can-utils' "DROPCOUNT" notes are passed over wherever the word stands. In a line
    // that is a frame it can only be in the interface name (the other fields hold
    // digits, hex and single letters), so the whole line is searched only when it is
    // not a frame.
    std::string_view interface;
    const LineKind kind = parseCandumpFields(line, start, channels, out, interface);
    if (kind == LineKind::Bad ? mentionsDropCount(line) : mentionsDropCount(interface)) {
        return LineKind::Blank;
    }
    return kind;
}

void CandumpReader::line(std::string_view text, std::uint64_t number,
                         const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped) {
    // m_channels lives in the reader, so interface numbers stay fixed across all its lines, and
    // m_frame is reused for every frame.
    switch (parseCandumpLine(text, m_channels, m_frame)) {
        case LineKind::Frame:
            sink(m_frame);
            break;
        case LineKind::Blank:
            break;
        case LineKind::Bad:
            skipped.add(number);
            break;
    }
}

void readCandump(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
                 SkipReport& skipped) {
    readTextWith<CandumpReader>(text, sink, skipped);
}

std::vector<TraceFrame> readCandump(std::string_view text, SkipReport& skipped) {
    // Frames are collected in sink order, while bad lines are only counted in `skipped`.
    std::vector<TraceFrame> frames;
    readCandump(
        text, [&](const TraceFrame& f) { frames.push_back(f); }, skipped);
    return frames;
}

}  // namespace tarvelo::trace
