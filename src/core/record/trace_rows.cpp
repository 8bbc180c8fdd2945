/*
 * Turns trace frames into the texts of a trace window, and reads the go-to box back into a time.
 * Table cells and the details pane share hexBytes for data bytes, and both use errorFrameText for
 * error frames. Times arrive as nanoseconds: cells show them relative to startNs in 0.1 ms steps,
 * while traceDateTime and parseGoToTime convert to and from the machine's local time of day
 * through localTime and mktime. Texts shown to users pass through CoreText::tr.
 */
#include "core/record/trace_rows.h"
#include "core/text/core_text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/text/log_row.h"

namespace tarvelo {

namespace {

// Upper-case hex digits, indexed by a 4-bit nibble.
constexpr char kHex[] = "0123456789ABCDEF";

// Both branches fill the caller's own std::tm, not the shared static result that std::localtime
// returns; only the argument order differs between the two platforms.
std::tm localTime(std::time_t t) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

// Three characters per byte, two hex digits and a space, so bytes 0x1F 0xA0 give "1F A0 " with a
// trailing space.
std::string hexBytes(const trace::TraceFrame& f) {
    std::string s;
    s.reserve(f.length * 3u);
    for (int i = 0; i < f.length; ++i) {
        s += kHex[f.data[i] >> 4];
        s += kHex[f.data[i] & 0xF];
        s += ' ';
    }
    return s;
}

}  // namespace

std::string traceCell(std::uint64_t sequence, const trace::TraceFrame& f, int column,
                      std::int64_t startNs) {
    char buffer[64];
    switch (column) {
        case kColumnSequence:
            std::snprintf(buffer, sizeof buffer, "%06llu",
                          static_cast<unsigned long long>(sequence));
            return buffer;
        case kColumnChannel:
            return "   " + std::to_string(f.channel);
        case kColumnTime: {
            // Whole steps of 0.1 ms (100000 ns), then shown as milliseconds with one decimal:
            // 1234567890 ns after the start gives 12345 steps and "000001234.5". Division
            // truncates toward zero, so -25000000 ns gives -250 steps and "-000000025.0".
            const std::int64_t tenths = (f.timeNs - startNs) / 100'000;
            std::snprintf(buffer, sizeof buffer, "%s%09lld.%lld", tenths < 0 ? "-" : "",
                          static_cast<long long>(std::abs(tenths) / 10),
                          static_cast<long long>(std::abs(tenths) % 10));
            return buffer;
        }
        case kColumnDirection:
            // A failed send outranks the transmit flag, so a frame that carries both shows as
            // failed.
            return f.has(trace::kSendFailed) ? CoreText::tr("发送失败")
                   : f.has(trace::kTx)       ? CoreText::tr("  发送")
                                             : CoreText::tr("  接收");
        case kColumnIdentifier:
            // Eight hex digits whatever the frame type, so standard identifiers are zero-padded
            // too.
            std::snprintf(buffer, sizeof buffer, "%08X", f.id);
            return buffer;
        case kColumnFrameType:
            return f.has(trace::kExtended) ? CoreText::tr(" 扩展帧") : CoreText::tr(" 标准帧");
        case kColumnFrameFormat:
            // Error outranks remote, and remote outranks FD. BRS is mentioned only for FD data
            // frames.
            if (f.has(trace::kError)) {
                return CoreText::tr(" 错误帧");
            }
            if (f.has(trace::kRemote)) {
                return CoreText::tr(" 远程帧");
            }
            if (f.has(trace::kFd)) {
                return f.has(trace::kBrs) ? CoreText::tr(" FD数据帧(BRS)")
                                          : CoreText::tr(" FD数据帧");
            }
            return CoreText::tr(" 数据帧");
        case kColumnDataLength:
            std::snprintf(buffer, sizeof buffer, "   %02d", f.length);
            return buffer;
        case kColumnData:
            if (f.has(trace::kError)) {
                return errorFrameText(f);
            }
            // Remote frames show no bytes. Error frames show the decoded words instead of their
            // bytes.
            return f.has(trace::kRemote) ? std::string() : hexBytes(f);
        case kTraceColumnDateTime:
            return traceDateTime(f.timeNs);
        // Columns outside the table give an empty cell.
        default:
            return {};
    }
}

std::string traceDateTime(std::int64_t timeNs) {
    // Floor division for times before the epoch, so the microseconds stay non-negative. For
    // -1500000000 ns, seconds is -2 and micros is 500000.
    const std::int64_t seconds =
        timeNs >= 0 ? timeNs / 1'000'000'000 : -((-timeNs + 999'999'999) / 1'000'000'000);
    const auto micros = static_cast<long>((timeNs - seconds * 1'000'000'000) / 1000);
    const std::tm local = localTime(static_cast<std::time_t>(seconds));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, micros);
    return buffer;
}

namespace {

// Digits with an optional fraction ("63", "63.25") in units of 10^-9; false otherwise.
bool parseDecimalNanos(std::string_view s, std::int64_t& nanos) {
    // Nine whole digits at most, so w * 10^9 + f stays below about 10^18 and fits in int64. The
    // fraction is right-padded to nine digits: "63.25" gives 63 and 250000000, which is
    // 63250000000 ns. "", ".5" and "63." are all refused.
    const std::size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? "" : s.substr(dot + 1);
    if (whole.empty() || whole.size() > 9 || fraction.size() > 9 ||
        (dot != std::string_view::npos && fraction.empty())) {
        return false;
    }
    std::int64_t w = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') {
            return false;
        }
        w = w * 10 + (c - '0');
    }
    std::int64_t f = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') {
            return false;
        }
        f = f * 10 + (c - '0');
    }
    nanos = w * 1'000'000'000 + f;
    return true;
}

// Only spaces and tabs are removed.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

std::optional<std::int64_t> parseGoToTime(std::string_view text, std::int64_t startNs) {
    text = trimmed(text);
    // The relative form: "+ 63.2 s" allows blanks after the plus and before the unit, and gives
    // startNs + 63200000000.
    if (!text.empty() && text.front() == '+') {
        text = trimmed(text.substr(1));
        if (!text.empty() && text.back() == 's') {
            text = trimmed(text.substr(0, text.size() - 1));
        }
        std::int64_t ns = 0;
        if (!parseDecimalNanos(text, ns)) {
            return std::nullopt;
        }
        return startNs + ns;
    }
    // HH:MM:SS[.fraction]
    if (text.size() < 8 || text[2] != ':' || text[5] != ':') {
        return std::nullopt;
    }
    // The seconds field starts at offset 6 and may carry a fraction, so "12:03:15.200" gives
    // 15200000000 ns here. A shorter text such as "1:03:15" is refused, because the colon checks
    // expect two-digit fields.
    std::int64_t seconds = 0;
    if (!parseDecimalNanos(text.substr(6), seconds)) {
        return std::nullopt;
    }
    // A two-digit field as a number, or -1 when either character is not a digit, which the range
    // check below then refuses.
    const auto two = [&](std::size_t at) {
        const char a = text[at], b = text[at + 1];
        return (a >= '0' && a <= '9' && b >= '0' && b <= '9') ? (a - '0') * 10 + (b - '0') : -1;
    };
    const int hours = two(0);
    const int minutes = two(3);
    // Seconds must stay below 60 (60 * 10^9 ns), so "12:03:60" is refused.
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds >= 60'000'000'000) {
        return std::nullopt;
    }
    // Midnight of the start's day, in local time.
    std::tm local = localTime(static_cast<std::time_t>(startNs / 1'000'000'000));
    local.tm_hour = hours;
    local.tm_min = minutes;
    local.tm_sec = 0;
    // -1 lets mktime decide whether daylight saving applies at that hour. The fractional seconds
    // are added in nanoseconds after the conversion, so the fraction is not lost.
    local.tm_isdst = -1;
    std::int64_t target = static_cast<std::int64_t>(std::mktime(&local)) * 1'000'000'000 + seconds;
    // A one-second grace keeps a time just before the start on the same day. Anything earlier is
    // read as the next day: with a start at 23:59:50, "00:00:05" lands on the following day.
    if (target < startNs - 1'000'000'000) {
        target += 86'400'000'000'000;  // past midnight
    }
    return target;
}

std::string traceFrameDetails(const trace::TraceFrame& f, std::int64_t startNs) {
    char buffer[160];
    std::string s;
    s += CoreText::tr("时间：%1", {traceDateTime(f.timeNs)}) + "\n";
    // Relative seconds with six decimals, through double. Exact digits are not kept for very long
    // traces.
    std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(f.timeNs - startNs) / 1e9);
    s += CoreText::tr("相对时间：%1 s", {buffer}) + "\n";
    // Channels are shown counted from 1 here, as CAN1, CAN2 and so on.
    s += CoreText::tr("通道：%1", {"CAN" + std::to_string(f.channel + 1)}) + "\n";
    s += CoreText::tr("方向：%1", {f.has(trace::kSendFailed) ? CoreText::tr("发送失败")
                                   : f.has(trace::kTx)       ? CoreText::tr("发送")
                                                             : CoreText::tr("接收")}) +
         "\n";
    // The width comes from the argument list: 8 digits for extended identifiers, 3 for standard
    // ones, e.g. 0x00000123 against 0x123.
    std::snprintf(buffer, sizeof buffer, "0x%0*X", f.has(trace::kExtended) ? 8 : 3, f.id);
    s += CoreText::tr(
             "帧ID：%1（%2）",
             {buffer, f.has(trace::kExtended) ? CoreText::tr("扩展帧") : CoreText::tr("标准帧")}) +
         "\n";
    const char* format = f.has(trace::kError)    ? CoreText::tr("错误帧")
                         : f.has(trace::kRemote) ? CoreText::tr("远程帧")
                         : f.has(trace::kFd)     ? CoreText::tr("CAN FD 数据帧")
                                                 : CoreText::tr("数据帧");
    s += CoreText::tr("帧格式：%1", {format}) + "\n";
    // BRS and ESI mean something only for FD frames, so other frames skip this line.
    if (f.has(trace::kFd)) {
        const char* yes = CoreText::tr("是");
        const char* no = CoreText::tr("否");
        s += CoreText::tr("BRS：%1，ESI：%2",
                          {f.has(trace::kBrs) ? yes : no, f.has(trace::kEsi) ? yes : no}) +
             "\n";
    }
    s += CoreText::tr("DLC：%1，数据长度：%2", {std::to_string(f.dlc), std::to_string(f.length)}) +
         "\n";
    if (f.has(trace::kError)) {
        s += CoreText::tr("错误：%1", {errorFrameText(f)}) + "\n";
    }
    // Error frames get both the decoded words and their raw bytes. Remote frames get neither bytes
    // line.
    if (!f.has(trace::kRemote)) {
        s += CoreText::tr("数据：%1", {hexBytes(f)}) + "\n";
    }
    return s;
}

std::string errorFrameText(const trace::TraceFrame& f) {
    // The SocketCAN layout (linux/can/error.h): class bits in the identifier, the
    // controller's state in data[1], the protocol error's type in data[2] and its place
    // in data[3], the error counters in data[6] and data[7].
    const std::uint32_t c = f.id;
    // Bytes past the frame's length read as zero, so a short error frame decodes as having no
    // detail bits set.
    const auto d = [&f](std::size_t i) { return i < f.length ? f.data[i] : std::uint8_t{0}; };
    std::vector<std::string> words;
    // Each source text is translated as it is collected, and the translations are joined at the
    // end.
    const auto say = [&words](const char* source) { words.emplace_back(CoreText::tr(source)); };
    if (c & 0x001) {
        say(CORE_TEXT_NOOP("CoreText", "发送超时"));
    }
    if (c & 0x002) {
        say(CORE_TEXT_NOOP("CoreText", "仲裁失败"));
    }
    if (c & 0x004) {
        const std::uint8_t s = d(1);
        if (s & 0x01) {
            say(CORE_TEXT_NOOP("CoreText", "接收溢出"));
        }
        if (s & 0x02) {
            say(CORE_TEXT_NOOP("CoreText", "发送溢出"));
        }
        // Only one state word is chosen, in this order: passive, warning, back to active. When no
        // state bit and no overflow bit is set, the generic controller word is used. For example,
        // 0x24 gives only the passive word, and 0x01 gives only the receive-overflow word.
        if (s & 0x30) {
            say(CORE_TEXT_NOOP("CoreText", "错误被动"));
        } else if (s & 0x0C) {
            say(CORE_TEXT_NOOP("CoreText", "错误警告"));
        } else if (s & 0x40) {
            say(CORE_TEXT_NOOP("CoreText", "回到错误主动"));
        } else if ((s & 0x03) == 0) {
            say(CORE_TEXT_NOOP("CoreText", "控制器问题"));
        }
    }
    if (c & 0x008) {
        const std::uint8_t type = d(2);
        const std::uint8_t place = d(3);
        // The place byte is checked before the type bits, so those two places name a CRC error
        // whatever the type says. Only the first matching type is reported.
        if (place == 0x08 || place == 0x18) {
            say(CORE_TEXT_NOOP("CoreText", "CRC错误"));
        } else if (type & (0x01 | 0x08 | 0x10)) {
            say(CORE_TEXT_NOOP("CoreText", "位错误"));
        } else if (type & 0x04) {
            say(CORE_TEXT_NOOP("CoreText", "填充错误"));
        } else if (type & 0x02) {
            say(CORE_TEXT_NOOP("CoreText", "格式错误"));
        } else {
            say(CORE_TEXT_NOOP("CoreText", "协议错误"));
        }
    }
    if (c & 0x010) {
        say(CORE_TEXT_NOOP("CoreText", "收发器问题"));
    }
    if (c & 0x020) {
        say(CORE_TEXT_NOOP("CoreText", "应答错误"));
    }
    if (c & 0x040) {
        say(CORE_TEXT_NOOP("CoreText", "总线关闭"));
    }
    if (c & 0x080) {
        say(CORE_TEXT_NOOP("CoreText", "总线错误"));
    }
    if (c & 0x100) {
        say(CORE_TEXT_NOOP("CoreText", "控制器已重启"));
    }
    if (c & 0x200) {
        // Error counters are numbers with fixed labels, not translated.
        words.push_back("TEC " + std::to_string(d(6)) + " REC " + std::to_string(d(7)));
    }
    // A class of zero, or bits outside those tested, still gives one word.
    if (words.empty()) {
        say(CORE_TEXT_NOOP("CoreText", "错误帧"));
    }
    std::string text;
    for (const std::string& w : words) {
        // Words are joined with ", ", with no separator before the first.
        text += (text.empty() ? "" : ", ") + w;
    }
    return text;
}

}  // namespace tarvelo
