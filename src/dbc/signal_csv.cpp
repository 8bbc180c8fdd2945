/*
 * Turns decoded CAN signals into CSV. The constructors give each signal of the given messages a
 * column and a unique header name, header() writes the row of names, and appendRow() decodes one
 * frame and writes its values into that message's columns. The column map is built once in the
 * constructor and keyed by message pointer and channel. The messages must therefore outlive the
 * SignalCsv, and so must the database that the database constructor's lookup captures. Values go
 * through valueText(), which is exact for whole scalings and otherwise rounds to the decimals the
 * factor and offset imply.
 */
#include "dbc/signal_csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace tarvelo::dbc {

namespace {

// Quotes a name with a comma, a quote or a line break in it.
std::string csvField(const std::string& text) {
    // Otherwise the whole field is quoted and each quote is doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

std::string plainNumber(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char text[400];
    // With no precision given, to_chars writes the shortest fixed digits that read back to the
    // same value. The largest double needs over 300 digits, hence the buffer size.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (ec != std::errc{}) {
        return {};
    }
    std::string s(text, end);
    return s == "-0" ? "0" : s;
}

namespace {

// The decimals `value` has written out, up to `most`: the fewest k for which value * 10^k
// is a whole number (within the rounding of a double).
int decimalsOf(double value, int most) {
    if (!std::isfinite(value)) {
        return 0;
    }
    double scaled = std::fabs(value);
    for (int k = 0; k < most; ++k) {
        // The tolerance grows with the value, so a product that is a rounding step off a whole
        // number still counts as whole. Example: 0.25 fails at k=0 and at k=1 (2.5) and passes at
        // k=2 (25), giving 2; zero passes at once, giving 0.
        if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * scaled) {
            return k;
        }
        scaled *= 10;
    }
    return most;
}

}  // namespace

int signalDecimals(const Signal& signal) {
    if (signal.type != ValueType::Integer) {
        return -1;
    }
    constexpr int kMost = 9;
    return std::max(decimalsOf(signal.factor, kMost), decimalsOf(signal.offset, kMost));
}

namespace {

// Whether `v` is a whole number that fits 63 bits and a sign.
bool wholeInt64(double v, std::int64_t& out) {
    // The 9.2e18 bound stays below INT64_MAX (about 9.223e18), so the cast that follows cannot
    // overflow.
    if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) >= 9.2e18) {
        return false;
    }
    out = static_cast<std::int64_t>(v);
    return true;
}

}  // namespace

std::string valueText(const Signal& signal, const Value& value) {
    std::int64_t factor = 0, offset = 0;
    // Any failure below, an overflow included, drops through to physicalText() on the already
    // decoded double.
    if (signal.type == ValueType::Integer && wholeInt64(signal.factor, factor) &&
        wholeInt64(signal.offset, offset)) {
        std::int64_t result = 0;
        if (signal.isSigned) {
            if (!__builtin_mul_overflow(value.raw, factor, &result) &&
                !__builtin_add_overflow(result, offset, &result)) {
                return std::to_string(result);
            }
        } else {
            // Masking keeps only the signal's own bits, so a length of 12 masks with 0xFFF. A
            // 64-bit signal skips the mask because shifting by 64 is undefined.
            const std::uint64_t bits = signal.length >= 64
                                           ? static_cast<std::uint64_t>(value.raw)
                                           : static_cast<std::uint64_t>(value.raw) &
                                                 ((std::uint64_t{1} << signal.length) - 1);
            std::uint64_t sum = 0;
            // Staying unsigned keeps the full 64-bit range, such as 18446744073709551615, which
            // int64 arithmetic cannot hold.
            if (factor == 1 && offset >= 0 &&
                !__builtin_add_overflow(bits, static_cast<std::uint64_t>(offset), &sum)) {
                return std::to_string(sum);
            }
            if (bits <= static_cast<std::uint64_t>(INT64_MAX) &&
                !__builtin_mul_overflow(static_cast<std::int64_t>(bits), factor, &result) &&
                !__builtin_add_overflow(result, offset, &result)) {
                return std::to_string(result);
            }
        }
    }
    return physicalText(signal, value.physical);
}

std::string physicalText(const Signal& signal, double physical) {
    const int decimals = signalDecimals(signal);
    if (decimals < 0 || !std::isfinite(physical)) {
        return plainNumber(physical);
    }
    char text[400];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, physical, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) {
        return plainNumber(physical);
    }
    std::string s(text, end);
    // "-0.0" and the like: a value that rounds to zero has no sign.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) {
        s.erase(0, 1);
    }
    return s;
}

namespace {

std::vector<const Message*> messagesOf(const Database& database) {
    std::vector<const Message*> all;
    for (const Message& m : database.messages) {
        all.push_back(&m);
    }
    return all;
}

}  // namespace

SignalCsv::SignalCsv(const Database& database)
    : SignalCsv(messagesOf(database), [&database](std::uint8_t, std::uint32_t id, bool extended) {
          return database.message(id, extended);
      }) {}

SignalCsv::SignalCsv(std::vector<const Message*> messages, Lookup lookup)
    : SignalCsv(
          [&messages] {
              std::vector<Source> sources;
              for (const Message* m : messages) {
                  // With channel -1 and no database name, these columns match frames on any
                  // channel, and their names never gain a channel or database part.
                  sources.push_back({m, -1, {}});
              }
              return sources;
          }(),
          std::move(lookup)) {}

SignalCsv::SignalCsv(const std::vector<Source>& sources, Lookup lookup)
    : m_lookup(std::move(lookup)) {
    struct Column {
        const Source* source;
        const Signal* signal;
        int level = 0;
    };
    std::vector<Column> columns;
    std::vector<std::pair<const Message*, int>> seen;
    for (const Source& source : sources) {
        const std::pair key{source.message, source.channel};
        // A message and channel pair listed twice keeps only its first set of columns; the same
        // message on another channel gets a second set.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            continue;
        }
        seen.push_back(key);
        // Column numbers follow source order, then signal order, so each key's indexes rise.
        // appendRow() relies on that order.
        std::vector<std::size_t>& indexes = m_columns[key];
        for (const Signal& s : source.message->signalList) {
            indexes.push_back(columns.size());
            columns.push_back({&source, &s});
        }
    }
    // Level 1 adds the message name. Level 2 adds the 1-based "CANn" unless the channel is -1.
    // Level 3 inserts the database name after the first dot, so "CAN2.Engine.Speed" becomes
    // "CAN2.db.Engine.Speed".
    auto nameAt = [](const Column& c, int level) {
        std::string name = c.signal->name;
        if (level >= 1) {
            name = c.source->message->name + "." + name;
        }
        if (level >= 2 && c.source->channel >= 0) {
            name = "CAN" + std::to_string(c.source->channel + 1) + "." + name;
        }
        if (level >= 3 && !c.source->database.empty()) {
            const std::size_t at = name.find('.');
            name = name.substr(0, at + 1) + c.source->database + "." + name.substr(at + 1);
        }
        return name;
    };
    // Each name that repeats goes one level up, until none repeats.
    for (int round = 0; round < 3; ++round) {
        std::map<std::string, int> uses;
        for (const Column& c : columns) {
            ++uses[nameAt(c, c.level)];
        }
        bool raised = false;
        for (Column& c : columns) {
            if (uses[nameAt(c, c.level)] > 1 && c.level < 3) {
                ++c.level;
                raised = true;
            }
        }
        if (!raised) {
            break;
        }
    }
    // For names still shared after the last level, the first keeps its plain name and later ones
    // get "#2", "#3" and so on, in column order.
    std::map<std::string, int> taken;
    for (const Column& c : columns) {
        std::string name = nameAt(c, c.level);
        if (const int n = ++taken[name]; n > 1) {
            name += "#" + std::to_string(n);
        }
        m_names.push_back(std::move(name));
    }
}

std::string SignalCsv::header() const {
    std::string h = "time,message";
    for (const std::string& name : m_names) {
        h += "," + csvField(name);
    }
    return h + "\n";
}

bool SignalCsv::appendRow(std::int64_t timeNs, std::uint8_t channel, std::uint32_t id,
                          bool extended, std::span<const std::uint8_t> data, std::string& out) {
    const Message* m = m_lookup(channel, id, extended);
    // A channel-specific column set wins over the any-channel set (-1) for the same message.
    auto found = m ? m_columns.find({m, channel}) : m_columns.end();
    if (m && found == m_columns.end()) {
        found = m_columns.find({m, -1});
    }
    if (found == m_columns.end()) {
        return false;
    }
    decodeAll(*m, data, m_decoded);
    char time[48];
    // Division truncates toward zero, so for a time between -1 and 0 s `whole` is 0 and the minus
    // sign is written explicitly. For example, -500000000 ns gives "-0.500000" and -1500000000 ns
    // gives "-1.500000".
    const long long whole = timeNs / 1'000'000'000;
    const long long part = timeNs % 1'000'000'000;
    std::snprintf(time, sizeof time, "%s%lld.%06lld", timeNs < 0 && whole == 0 ? "-" : "", whole,
                  (part < 0 ? -part : part) / 1000);
    out += time;
    out += ',';
    out += csvField(m->name);
    // Only this message's columns get values: the others stay empty.
    const std::vector<std::size_t>& columns = found->second;
    // Each column after the message field is preceded by one comma, and next counts the columns
    // already written.
    std::size_t next = 0;  // the next column to write
    auto emptyUpTo = [&](std::size_t column) {
        for (; next < column; ++next) {
            out += ',';
        }
    };
    // Decoded signals must come in signalList order, because next only moves forward. Example:
    // with five columns and this message at columns 2 and 3, the row gets ",," then ",v" twice,
    // then one final ",".
    for (const Decoded& d : m_decoded) {
        // d.signal must point into m->signalList for this index to be valid.
        const auto signalIndex = static_cast<std::size_t>(d.signal - m->signalList.data());
        const std::size_t column = columns[signalIndex];
        emptyUpTo(column);
        out += ',';
        out += valueText(*d.signal, d.value);
        next = column + 1;
    }
    emptyUpTo(m_names.size());
    out += '\n';
    return true;
}

}  // namespace tarvelo::dbc
