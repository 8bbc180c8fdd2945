/*
 * Turns socketcand's bracketed text into Message values and back. Decoder::feed carves a byte
 * stream into bracket-delimited pieces, keeping its state in members across calls, and hands each
 * piece to parseMessage. parseMessage splits the piece into words and dispatches on the first word
 * to the frame, send, remote and error-frame parsers, which share parseId, parseTime and hexValue.
 * The writers build messages with hexId and timeText, so identifiers and times come out in the
 * form the readers accept. recordOf and frameOf convert between the protocol's Frame and the
 * driver's CanFrameRecord, clamping the length to 8.
 */
#include "can/socketcand/socketcand_codec.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tarvelo::socketcand {

namespace {

// SocketCAN's flag bits sit in the top three bits of a 32-bit identifier; the low 29 bits are the
// identifier itself and are masked out with 0x1FFFFFFF in parseId.
constexpr std::uint32_t kEffFlag = 0x80000000u;
constexpr std::uint32_t kRtrFlag = 0x40000000u;
constexpr std::uint32_t kErrFlag = 0x20000000u;

// Splits on the space character only, and runs of spaces produce no empty words, so "frame 123
// 1.000000  " yields three words and an empty DATA vanishes; leading spaces are skipped before
// each word is searched for.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        const std::size_t end = text.find(' ', at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > at) {
            out.push_back(text.substr(at, stop - at));
        }
        at = stop;
    }
    return out;
}

// Accepts 1 to maxDigits hex digits in either case and nothing else: from_chars must consume the
// whole text, so "1G" is refused, and the digit limit holds an identifier to 8 digits and a byte
// to 2.
std::optional<std::uint64_t> hexValue(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

// An identifier with its flags, as the grammar says.
bool parseId(std::string_view text, Frame& f) {
    const auto v = hexValue(text, 8);
    if (!v) {
        return false;
    }
    // Worked case: "40000123" gives raw 0x40000123, flags 0x40000000 (remote) and id 0x123.
    const auto raw = static_cast<std::uint32_t>(*v);
    const std::uint32_t flags = raw & (kEffFlag | kRtrFlag | kErrFlag);
    f.id = raw & 0x1FFFFFFFu;
    f.remote = (flags & kRtrFlag) != 0;
    f.error = (flags & kErrFlag) != 0;
    // Without flag bits, the written form decides: "00000005" (8 digits) is extended 0x5, "123" is
    // standard, "800" is extended because it is above 7FF. With any flag bit set, only the
    // 80000000 bit decides, so "40000123" is a standard remote frame and "40000800" is refused by
    // the return below.
    f.extended = flags != 0 ? (flags & kEffFlag) != 0 : text.size() == 8 || f.id > 0x7FF;
    // Flags that say standard cannot carry a longer identifier (an error frame's
    // identifier is its error classes, any 29 bits).
    return f.extended || f.error || f.id <= 0x7FF;
}

// Requires SEC.USEC with a non-empty seconds part and exactly six fraction digits, so "1.5" is
// refused rather than read as 5 microseconds; "1700000000.250000" gives 1'700'000'000'250'000 us.
bool parseTime(std::string_view text, std::int64_t& us) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || text.size() - dot - 1 != 6) {
        return false;
    }
    std::int64_t seconds = 0;
    std::int64_t micros = 0;
    const auto a = std::from_chars(text.data(), text.data() + dot, seconds);
    const auto b = std::from_chars(text.data() + dot + 1, text.data() + text.size(), micros);
    // The 9e9-second cap keeps seconds * 1'000'000 at or below 9e15, inside int64. from_chars
    // accepts a leading minus for signed types, which the sign checks reject.
    if (a.ec != std::errc{} || a.ptr != text.data() + dot || b.ec != std::errc{} ||
        b.ptr != text.data() + text.size() || seconds < 0 || seconds > 9'000'000'000 ||
        micros < 0) {
        return false;
    }
    us = seconds * 1'000'000 + micros;
    return true;
}

std::optional<Message> parseFrame(const std::vector<std::string_view>& w, std::string_view inside) {
    // "frame ID TIME [DATA]": an empty DATA leaves two spaces before ">", which the
    // word split does not keep.
    (void)inside;
    // Three words is a frame without data and four is a frame with data; "frame 123 1.000000 1122"
    // gives length 2 with bytes 11 22.
    if (w.size() != 3 && w.size() != 4) {
        return std::nullopt;
    }
    Message m;
    m.kind = Message::Kind::Frame;
    if (!parseId(w[1], m.frame) || !parseTime(w[2], m.frame.timeUs)) {
        return std::nullopt;
    }
    if (w.size() == 4) {
        const std::string_view data = w[3];
        // DATA must be whole hex pairs and at most 16 characters, which is 8 bytes.
        if (data.size() % 2 != 0 || data.size() > 16) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < data.size() / 2; ++i) {
            const auto b = hexValue(data.substr(i * 2, 2), 2);
            if (!b) {
                return std::nullopt;
            }
            m.frame.data[i] = static_cast<std::uint8_t>(*b);
        }
        m.frame.length = static_cast<std::uint8_t>(data.size() / 2);
    }
    return m;
}

std::optional<Message> parseSend(const std::vector<std::string_view>& w) {
    if (w.size() < 3) {
        return std::nullopt;
    }
    Message m;
    m.kind = Message::Kind::Send;
    const auto dlc = hexValue(w[2], 1);
    // DLC is one hex digit and must equal the number of byte words after it: "send 7FF 2 a bb"
    // gives bytes 0A and BB, while "send 7FF 2 a" is refused. A digit above 8 is refused as well.
    if (!parseId(w[1], m.frame) || !dlc || *dlc > 8 || w.size() - 3 != *dlc) {
        return std::nullopt;
    }
    m.frame.length = static_cast<std::uint8_t>(*dlc);
    for (std::size_t i = 0; i < *dlc; ++i) {
        const auto b = hexValue(w[3 + i], 2);
        if (!b) {
            return std::nullopt;
        }
        m.frame.data[i] = static_cast<std::uint8_t>(*b);
    }
    return m;
}

// The identifier as the daemon writes it: three digits for a standard frame, eight for an
// extended one, never with flag bits (the message's first word says what the frame is).
std::string hexId(const Frame& f) {
    // The mask drops bits beyond 11 or 29, so the text never exceeds three or eight digits.
    char text[16];
    std::snprintf(text, sizeof text, f.extended ? "%08X" : "%03X",
                  f.id & (f.extended ? 0x1FFFFFFFu : 0x7FFu));
    return text;
}

// Seconds, then six zero-padded microsecond digits, the form parseTime requires: 1'000'001 us
// becomes "1.000001".
std::string timeText(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1'000'000),
                  static_cast<long long>(us % 1'000'000));
    return text;
}

// "rtr ID TIME DLC", a remote frame of the bus (`kind` Frame), or "sendrtr ID DLC",
// put a remote frame on the bus (`kind` Send).
std::optional<Message> parseRemote(const std::vector<std::string_view>& w, Message::Kind kind) {
    // The timed form has one extra word, the time, so in both forms the DLC is the last word. A
    // remote frame carries no data, only the requested length.
    const bool timed = kind == Message::Kind::Frame;
    if (w.size() != (timed ? 4u : 3u)) {
        return std::nullopt;
    }
    Message m;
    m.kind = kind;
    const auto dlc = hexValue(w.back(), 1);
    if (!parseId(w[1], m.frame) || (timed && !parseTime(w[2], m.frame.timeUs)) || !dlc ||
        *dlc > 8) {
        return std::nullopt;
    }
    m.frame.remote = true;
    m.frame.length = static_cast<std::uint8_t>(*dlc);
    return m;
}

// "error CLASS TIME": an error frame of the bus, its classes as SocketCAN's identifier
// bits. Any other "error" is a refusal with a text.
std::optional<Message> parseErrorFrame(const std::vector<std::string_view>& w) {
    // Only the three-word form with valid classes and a valid time is an error frame. The classes
    // must fit in 29 bits; they become the identifier of a frame marked extended.
    if (w.size() != 3) {
        return std::nullopt;
    }
    Message m;
    m.kind = Message::Kind::Frame;
    const auto classes = hexValue(w[1], 8);
    if (!classes || *classes > 0x1FFFFFFFu || !parseTime(w[2], m.frame.timeUs)) {
        return std::nullopt;
    }
    m.frame.id = static_cast<std::uint32_t>(*classes);
    m.frame.error = true;
    m.frame.extended = true;
    return m;
}

}  // namespace

std::optional<Message> parseMessage(std::string_view inside) {
    // An empty or all-space message yields nothing.
    const std::vector<std::string_view> w = words(inside);
    if (w.empty()) {
        return std::nullopt;
    }
    Message m;
    const std::string_view first = w[0];
    if (first == "frame") {
        return parseFrame(w, inside);
    }
    if (first == "send") {
        return parseSend(w);
    }
    if (first == "rtr") {
        return parseRemote(w, Message::Kind::Frame);
    }
    if (first == "sendrtr") {
        return parseRemote(w, Message::Kind::Send);
    }
    // A well-formed error frame is tried first. Otherwise "error could not open" becomes an Error
    // whose text is everything after the word, trimmed of surrounding spaces: "could not open".
    if (first == "error") {
        if (auto frame = parseErrorFrame(w)) {
            return frame;
        }
        m.kind = Message::Kind::Error;
        // The first "error" in the text is the first word, since only spaces can precede it. start
        // is npos when nothing follows the word, which gives an empty text.
        const std::size_t at = inside.find("error") + 5;
        const std::size_t start = inside.find_first_not_of(' ', at);
        const std::size_t end = inside.find_last_not_of(' ');
        m.text = start == std::string_view::npos
                     ? std::string()
                     : std::string(inside.substr(start, end - start + 1));
        return m;
    }
    // open takes exactly one bus name.
    if (first == "open") {
        if (w.size() != 2) {
            return std::nullopt;
        }
        m.kind = Message::Kind::Open;
        m.text = std::string(w[1]);
        return m;
    }
    // These keywords must stand alone, so "ok extra" is refused instead of being read as ok.
    const std::pair<std::string_view, Message::Kind> plain[] = {
        {"hi", Message::Kind::Hi},
        {"ok", Message::Kind::Ok},
        {"echo", Message::Kind::Echo},
        {"rawmode", Message::Kind::RawMode},
    };
    for (const auto& [word, kind] : plain) {
        if (first == word) {
            if (w.size() != 1) {
                return std::nullopt;
            }
            m.kind = kind;
            return m;
        }
    }
    // An unknown first word keeps the whole text inside the brackets.
    m.kind = Message::Kind::Other;
    m.text = std::string(inside);
    return m;
}

// Works as a state machine over characters. Outside a message, any character but "<" is counted as
// skipped. Inside one, ">" ends the message, "<" abandons the open message, and any other
// character is accumulated. Because the state lives in members, a message split across two reads
// is joined.
void Decoder::feed(std::string_view bytes, std::vector<Message>& out) {
    for (const char c : bytes) {
        if (!m_inside) {
            if (c == '<') {
                m_inside = true;
                m_overlong = false;
                m_partial.clear();
            } else {
                ++m_skipped;
            }
            continue;
        }
        if (c == '>') {
            m_inside = false;
            if (m_overlong) {
                ++m_dropped;
                continue;
            }
            // Parse failures count as dropped, just as overlong messages do.
            if (auto m = parseMessage(m_partial)) {
                out.push_back(std::move(*m));
            } else {
                ++m_dropped;
            }
            continue;
        }
        if (c == '<') {
            // A message that never closed: dropped, and this one starts afresh.
            ++m_dropped;
            m_overlongCount += m_overlong ? 1 : 0;
            m_overlong = false;
            m_partial.clear();
            continue;
        }
        // With the default limit of 256, a 300-character message keeps 256 characters, sets
        // m_overlong, and is dropped when its ">" arrives, so memory stays bounded by the limit.
        if (m_partial.size() >= m_max) {
            m_overlong = true;  // kept out of memory; counted at its end
            continue;
        }
        m_partial.push_back(c);
    }
}

// The length is clamped to 8 before the copy, so reading never goes past the Frame's 8-byte array.
// The error flag has no field in the record and is not carried over.
CanFrameRecord recordOf(const Frame& f) {
    CanFrameRecord r{};
    r.id = f.id;
    r.externFlag = f.extended ? 1 : 0;
    r.remoteFlag = f.remote ? 1 : 0;
    r.dataLen = std::min<std::uint8_t>(f.length, 8);
    std::copy_n(f.data.begin(), r.dataLen, r.data);
    return r;
}

// Only a flag value of exactly 1 sets extended or remote. The length is clamped to 8, so the copy
// stays within the Frame's data array.
Frame frameOf(const CanFrameRecord& r) {
    Frame f;
    f.id = r.id;
    f.extended = r.externFlag == 1;
    f.remote = r.remoteFlag == 1;
    f.length = std::min<std::uint8_t>(r.dataLen, 8);
    std::copy_n(r.data, f.length, f.data.begin());
    return f;
}

std::string hiMessage() {
    return "< hi >";
}
std::string okMessage() {
    return "< ok >";
}
std::string errorMessage(std::string_view text) {
    return " < error " + std::string(text) + " >";
}
std::string echoMessage() {
    return " < echo >";
}
std::string openMessage(std::string_view bus) {
    return " < open " + std::string(bus) + " >";
}
std::string rawModeMessage() {
    return " < rawmode >";
}

// Error frames are written in the "error CLASS TIME" form that parseErrorFrame reads back.
void appendFrameMessage(const Frame& f, std::string& out) {
    if (f.error) {
        char text[64];
        std::snprintf(text, sizeof text, " < error %03X %s >", f.id & 0x1FFFFFFFu,
                      timeText(f.timeUs).c_str());
        out.append(text);
        return;
    }
    if (f.remote) {
        out.append(" < rtr ").append(hexId(f)).append(" ").append(timeText(f.timeUs));
        // The DLC is one character, '0' to '8', which reads the same as the single hex digit that
        // parseRemote expects.
        out.append(" ").push_back(static_cast<char>('0' + std::min<std::uint8_t>(f.length, 8)));
        out.append(" >");
        return;
    }
    char text[96];
    // The prefix ends with a space, so a frame without data ends in "  >", the empty DATA the
    // reader expects. The hex pairs are then written in place after the snprintf output; no
    // terminator is needed because append is given the length n.
    int n = std::snprintf(text, sizeof text, " < frame %s %s ", hexId(f).c_str(),
                          timeText(f.timeUs).c_str());
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::uint8_t i = 0; i < f.length && i < 8; ++i) {
        text[n++] = kHex[f.data[i] >> 4];
        text[n++] = kHex[f.data[i] & 0xF];
    }
    out.append(text, static_cast<std::size_t>(n));
    out.append(" >");
}

std::string frameMessage(const Frame& f) {
    std::string out;
    appendFrameMessage(f, out);
    return out;
}

std::string sendMessage(const Frame& f) {
    // The length is written in decimal, which for 0 to 8 is the same single hex digit parseSend
    // requires; each data byte becomes its own two-digit word.
    const unsigned length = f.length > 8 ? 8u : unsigned{f.length};
    if (f.remote) {
        return " < sendrtr " + hexId(f) + " " + std::to_string(length) + " >";
    }
    std::string text = " < send " + hexId(f) + " " + std::to_string(length);
    for (std::uint8_t i = 0; i < length; ++i) {
        char b[8];
        std::snprintf(b, sizeof b, " %02X", f.data[i]);
        text += b;
    }
    return text + " >";
}

}  // namespace tarvelo::socketcand
