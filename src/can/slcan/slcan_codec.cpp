/*
 * Encodes CAN frames and bit-rate choices as SLCAN text lines and decodes the adapter's replies
 * back into events. slcanFrameLine and slcanBitRateCommand build outgoing lines with appendHex.
 * SlcanDecoder::feed gathers bytes into m_line until a CR and then classifies the whole line.
 * Frame lines go through parseSlcanLine, and parseAfterNoise retries on the tails of a line whose
 * start is garbage. m_line and m_overlong are the only state carried from one feed call to the
 * next.
 */
#include "can/slcan/slcan_codec.h"

#include <algorithm>
#include <array>

namespace tarvelo {

namespace {

// Upper-case digits indexed by nibble value; kHex[dlc] also writes the DLC digit, which is at most
// 8.
constexpr char kHex[] = "0123456789ABCDEF";
// The longest valid line without its CR: 'T', 8 identifier digits, the DLC digit, 16 data digits
// and a 4-digit timestamp, 30 characters in all.
constexpr std::size_t kLongestLine = 1 + 8 + 1 + 16 + 4;

// Writes the low `digits` nibbles of value, most significant first; higher bits are dropped.
// Example: 0x123 with 3 digits shifts by 8, 4, 0 and gives "123".
void appendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xF];
    }
}

// Accepts both letter cases; -1 marks a character that is not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Rejects the whole string at the first bad digit. An empty view yields 0, and callers only pass
// fixed-width slices of at most 8 digits, so the value never exceeds 32 bits.
std::optional<std::uint32_t> parseHex(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        const int v = hexValue(c);
        if (v < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return value;
}

struct RateCommand {
    std::uint8_t timing0, timing1;
    char digit;
};

constexpr std::array<RateCommand, 9> kRates{{
    {0x31, 0x1C, '0'},  // 10k
    {0x18, 0x1C, '1'},  // 20k
    {0x09, 0x1C, '2'},  // 50k
    {0x04, 0x1C, '3'},  // 100k
    {0x03, 0x1C, '4'},  // 125k
    {0x01, 0x1C, '5'},  // 250k
    {0x00, 0x1C, '6'},  // 500k
    {0x00, 0x16, '7'},  // 800k
    {0x00, 0x14, '8'},  // 1M
}};

// Noise glued in front of a frame line: the frame is the longest tail that parses.
std::optional<SlcanEvent> parseAfterNoise(std::string_view line) {
    // Starts at 1 because position 0 has already failed the full parse. Scanning forward returns
    // the earliest valid start, which is also the longest tail.
    for (std::size_t p = 1; p < line.size(); ++p) {
        const char c = line[p];
        if (c == 't' || c == 'T' || c == 'r' || c == 'R') {
            if (auto frame = parseSlcanLine(line.substr(p))) {
                return frame;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Only the low 11 bits of a standard identifier and the low 29 of an extended one are written. A
// remote frame gets its DLC digit but no data digits.
std::string slcanFrameLine(const CanFrameRecord& f) {
    std::string line;
    const bool ext = f.externFlag != 0;
    const bool remote = f.remoteFlag != 0;
    line += remote ? (ext ? 'R' : 'r') : (ext ? 'T' : 't');
    appendHex(line, ext ? (f.id & 0x1FFFFFFF) : (f.id & 0x7FF), ext ? 8 : 3);
    const std::uint8_t dlc = std::min<std::uint8_t>(f.dataLen, 8);
    line += kHex[dlc];
    if (!remote) {
        for (int i = 0; i < dlc; ++i) {
            appendHex(line, f.data[i], 2);
        }
    }
    line += '\r';
    return line;
}

// A timing pair found in kRates becomes "Sn", for example 0x00/0x1C gives "S6\r". Any other pair
// is sent raw, for example 0x01/0x14 gives "s0114\r".
std::string slcanBitRateCommand(std::uint8_t timing0, std::uint8_t timing1) {
    for (const RateCommand& r : kRates) {
        if (r.timing0 == timing0 && r.timing1 == timing1) {
            return std::string("S") + r.digit + '\r';
        }
    }
    std::string command = "s";
    appendHex(command, timing0, 2);
    appendHex(command, timing1, 2);
    return command + '\r';
}

std::optional<SlcanEvent> parseSlcanLine(std::string_view line) {
    if (line.empty()) {
        return std::nullopt;
    }
    // Both the letter's case and whether it is r/R decide the layout: upper case means an 8-digit
    // identifier, and r/R means no data digits.
    const char kind = line[0];
    const bool ext = kind == 'T' || kind == 'R';
    const bool remote = kind == 'r' || kind == 'R';
    if (kind != 't' && kind != 'T' && kind != 'r' && kind != 'R') {
        return std::nullopt;
    }
    const std::size_t idDigits = ext ? 8 : 3;
    if (line.size() < 1 + idDigits + 1) {
        return std::nullopt;
    }
    const auto id = parseHex(line.substr(1, idDigits));
    // The DLC is read as one decimal digit. Characters below '0' give a negative value and ':' or
    // above give more than 8, and both are rejected next.
    const int dlc = line[1 + idDigits] - '0';
    // Identifiers beyond the 11 or 29 bits of their format are refused rather than masked.
    if (!id || dlc < 0 || dlc > 8 || *id > (ext ? 0x1FFFFFFFu : 0x7FFu)) {
        return std::nullopt;
    }
    const std::size_t dataDigits = remote ? 0 : 2 * static_cast<std::size_t>(dlc);
    const std::size_t base = 1 + idDigits + 1 + dataDigits;
    // The only two accepted lengths are the exact frame and the frame plus a 4-digit timestamp.
    // Example: "t1232AABB" has base 1+3+1+4 = 9, so a 9- or 13-character line is accepted.
    if (line.size() != base && line.size() != base + 4) {
        return std::nullopt;
    }
    SlcanEvent event{SlcanEvent::Kind::Frame, {}, std::nullopt, {}};
    CanFrameRecord& f = event.frame;
    f.id = *id;
    f.externFlag = ext ? 1 : 0;
    f.remoteFlag = remote ? 1 : 0;
    f.dataLen = static_cast<std::uint8_t>(dlc);
    // Bytes past the DLC stay zero from the value-initialised record.
    for (std::size_t i = 0; i < dataDigits / 2; ++i) {
        const auto byte = parseHex(line.substr(1 + idDigits + 1 + 2 * i, 2));
        if (!byte) {
            return std::nullopt;
        }
        f.data[i] = static_cast<std::uint8_t>(*byte);
    }
    // The stamp's range is not checked, so any 4 hex digits pass.
    if (line.size() == base + 4) {
        const auto stamp = parseHex(line.substr(base, 4));
        if (!stamp) {
            return std::nullopt;
        }
        event.timestampMs = static_cast<std::uint16_t>(*stamp);
    }
    return event;
}

void SlcanDecoder::feed(std::string_view bytes, std::vector<SlcanEvent>& out) {
    for (char c : bytes) {
        // BEL reports an error and also drops any partial line, so bytes before it never join the
        // next line.
        if (c == '\a') {
            out.push_back({SlcanEvent::Kind::Error, {}, std::nullopt, {}});
            m_line.clear();
            m_overlong = false;
            continue;
        }
        // LF is skipped, so CRLF endings give the same events as bare CR.
        if (c == '\n') {
            continue;
        }
        if (c != '\r') {
            // Once the buffer is full, further characters are dropped and the line is marked to be
            // discarded at its CR, which keeps memory bounded on a stream without CRs.
            if (m_line.size() < kLongestLine) {
                m_line += c;
            } else {
                m_overlong = true;
            }
            continue;
        }
        if (!m_overlong) {
            // Checking the exact frame parse before the noise-tolerant one keeps a clean line from
            // being cut short. A bare CR and a "z"/"Z" acknowledgement both count as Ok.
            if (m_line.empty() || m_line == "z" || m_line == "Z") {
                out.push_back({SlcanEvent::Kind::Ok, {}, std::nullopt, {}});
            } else if (auto frame = parseSlcanLine(m_line)) {
                out.push_back(std::move(*frame));
            } else if (auto resynced = parseAfterNoise(m_line)) {
                out.push_back(std::move(*resynced));
            } else if (m_line.size() == 5 && m_line[0] == 'V') {
                out.push_back({SlcanEvent::Kind::Version, {}, std::nullopt, m_line.substr(1)});
            } else if (m_line.size() == 5 && m_line[0] == 'N') {
                out.push_back({SlcanEvent::Kind::Serial, {}, std::nullopt, m_line.substr(1)});
            } else if (m_line.size() == 3 && m_line[0] == 'F') {
                if (const auto flags = parseHex(std::string_view(m_line).substr(1))) {
                    SlcanEvent status{SlcanEvent::Kind::Status, {}, std::nullopt, {}};
                    status.status = static_cast<std::uint8_t>(*flags);
                    out.push_back(std::move(status));
                }
            }
        }
        // Every CR, handled or not, starts a fresh line.
        m_line.clear();
        m_overlong = false;
    }
}

}  // namespace tarvelo
