/*
 * Turns a filter expression into a FrameFilter's identifier terms, exclusions, channel bits and
 * flag choices, and turns data pattern text into bytes with wildcards that DataPattern::matches
 * slides across a frame's data. Each term is tried in a fixed order: flag word, then canN, then a
 * message name from the caller's lookup, then a hex identifier, range, mask or inversion. The
 * first bad term stops parsing and returns a one-line reason instead of a filter.
 */
#include "trace/frame_filter.h"

#include "trace/text_lines.h"

#include <algorithm>
#include <cctype>

namespace tarvelo::trace {

namespace {

// The largest 29-bit identifier: parseId rejects anything above it, and a zero mask widens to 0
// through this value.
constexpr std::uint32_t kMaxId = 0x1FFFFFFF;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// 1 to 8 hexadecimal digits up to 0x1FFFFFFF.
std::optional<std::uint32_t> parseId(std::string_view s) {
    // At most eight digits keeps v within 32 bits before the kMaxId check: "20000000" parses to
    // 0x20000000 and is then rejected.
    if (s.empty() || s.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t v = 0;
    for (char c : s) {
        const int h = hexDigit(c);
        if (h < 0) {
            return std::nullopt;
        }
        v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    if (v > kMaxId) {
        return std::nullopt;
    }
    return v;
}

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

}  // namespace

std::variant<FrameFilter, std::string> FrameFilter::parse(std::string_view text,
                                                          const NameLookup& names) {
    FrameFilter f;
    std::size_t at = 0;
    while (at < text.size()) {
        // Spaces, tabs and commas are all separators, and a run of them counts as one, so "rx,,tx"
        // is two terms.
        const std::size_t begin = text.find_first_not_of(" \t,", at);
        if (begin == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(" \t,", begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        at = end;
        const std::string_view term = text.substr(begin, end - begin);
        // Only the lowered copy is matched against the words and the can prefix; the term keeps
        // its case for name lookup and error messages.
        const std::string word = lower(term);
        static constexpr std::pair<const char*, std::uint16_t> kWords[] = {
            {"rx", kRx},
            {"tx", kTxChoice},
            {"std", kStd},
            {"ext", kExt},
            {"data", kData},
            {"remote", kRemoteChoice},
            {"error", kErrorChoice},
            {"fd", kFdChoice},
            {"classic", kClassic},
        };
        const auto known = std::find_if(std::begin(kWords), std::end(kWords),
                                        [&](const auto& w) { return word == w.first; });
        if (known != std::end(kWords)) {
            // Words are ORed into one mask, and matches() tests each group on its own, so "rx tx"
            // allows both directions.
            f.m_choices |= known->second;
            continue;
        }
        if (word.size() > 3 && word.compare(0, 3, "can") == 0 &&
            std::all_of(word.begin() + 3, word.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            // A number with more than three digits becomes 0, so stoi never sees an oversized
            // number and the range check rejects it; "can2" sets bit 1.
            const int n = word.size() <= 6 ? std::stoi(word.substr(3)) : 0;
            if (n < 1 || n > 64) {
                return "channel " + quoted(term) + " is not can1 to can64";
            }
            f.m_channels |= std::uint64_t{1} << (n - 1);
            continue;
        }
        // A name is looked up before the term is read as hexadecimal, so a message name that is
        // also valid hex means the message.
        if (names) {
            if (const std::vector<NamedId> ids = names(term); !ids.empty()) {
                for (const NamedId& named : ids) {
                    // Each identifier of the name becomes a one-identifier range, limited to the
                    // channels the lookup gave for it.
                    f.m_ids.push_back(IdTerm{named.id, named.id, 0, named.channels});
                }
                continue;
            }
        }
        // Only the first of the three operators splits the term; a second one stays in the right
        // side and fails parseId.
        const std::size_t op = term.find_first_of("-:~");
        if (op == std::string_view::npos) {
            const auto id = parseId(term);
            if (!id) {
                return "bad identifier " + quoted(term) +
                       (names ? " (hexadecimal, up to 1FFFFFFF; a word such as rx, ext, can1; "
                                "or a message name)"
                              : " (hexadecimal, up to 1FFFFFFF; or a word such as rx, ext, can1)");
            }
            f.m_ids.push_back(IdTerm{*id, *id, 0});
            continue;
        }
        const auto left = parseId(term.substr(0, op));
        const auto right = parseId(term.substr(op + 1));
        if (!left || !right) {
            return "bad identifier in " + quoted(term) +
                   " (hexadecimal, up to 1FFFFFFF, on both sides)";
        }
        switch (term[op]) {
            case '-':
                if (*right < *left) {
                    return "range " + quoted(term) + " runs backwards";
                }
                f.m_ids.push_back(IdTerm{*left, *right, 0});
                break;
            case ':':
                // A mask of 0 passes every identifier: a range over all of them.
                f.m_ids.push_back(*right == 0 ? IdTerm{0, kMaxId, 0} : IdTerm{*left, 0, *right});
                break;
            default:
                // An inverted term removes matching frames before any other test: "123~7FF"
                // excludes only 0x123, and a mask of 0 excludes every identifier.
                f.m_excluded.push_back(*right == 0 ? IdTerm{0, kMaxId, 0}
                                                   : IdTerm{*left, 0, *right});
                break;
        }
    }
    // Any term at all, including a message name, clears this, so matches() only takes its shortcut
    // for an empty expression.
    f.m_passesAll =
        f.m_ids.empty() && f.m_excluded.empty() && f.m_channels == 0 && f.m_choices == 0;
    return f;
}

std::variant<DataPattern, std::string> DataPattern::parse(std::string_view text) {
    DataPattern p;
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != '\t') {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        return "data pattern " + quoted(text) + " has half a byte: two digits or ?? a byte";
    }
    if (digits.size() / 2 > 64) {
        return std::string("data pattern longer than 64 bytes");
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (digits[i] == '?' && digits[i + 1] == '?') {
            // -1 lies outside 0 to 255, so it never equals a data byte, which is why the bytes are
            // stored as int16.
            p.m_bytes.push_back(-1);
            continue;
        }
        const int hi = hexDigit(digits[i]);
        const int lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) {
            return "bad byte " + quoted(digits.substr(i, 2)) + " in the data pattern " +
                   quoted(text);
        }
        p.m_bytes.push_back(static_cast<std::int16_t>(hi * 16 + lo));
    }
    return p;
}

bool DataPattern::matches(const std::uint8_t* data, std::size_t length) const {
    // An empty pattern matches every frame, even one without data bytes.
    if (m_bytes.empty()) {
        return true;
    }
    if (m_bytes.size() > length) {
        return false;
    }
    // Tries every start offset and returns at the first hit: a 2-byte pattern over 8 data bytes
    // tries starts 0 to 6.
    for (std::size_t start = 0; start + m_bytes.size() <= length; ++start) {
        bool hit = true;
        for (std::size_t i = 0; i < m_bytes.size() && hit; ++i) {
            hit = m_bytes[i] < 0 || m_bytes[i] == data[start + i];
        }
        if (hit) {
            return true;
        }
    }
    return false;
}

}  // namespace tarvelo::trace
