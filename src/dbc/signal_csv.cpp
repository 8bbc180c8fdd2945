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
    if (!std::isfinite(value)) {
        return {};
    }
    char text[400];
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

std::string physicalText(const Signal& signal, double physical) {
    const int decimals = signalDecimals(signal);
    if (decimals < 0 || !std::isfinite(physical)) {
        return plainNumber(physical);
    }
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, physical,
                                         std::chars_format::fixed, decimals);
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
    : m_lookup(std::move(lookup)) {
    std::map<std::string, int> uses;
    std::vector<const Message*> distinct;
    for (const Message* m : messages) {
        if (std::find(distinct.begin(), distinct.end(), m) != distinct.end()) {
            continue;
        }
        distinct.push_back(m);
        for (const Signal& s : m->signalList) {
            ++uses[s.name];
        }
    }
    for (const Message* m : distinct) {
        std::vector<std::size_t> columns;
        for (const Signal& s : m->signalList) {
            columns.push_back(m_names.size());
            m_names.push_back(uses[s.name] > 1 ? m->name + "." + s.name : s.name);
        }
        m_columns[m] = std::move(columns);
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
    const auto found = m ? m_columns.find(m) : m_columns.end();
    if (found == m_columns.end()) {
        return false;
    }
    decodeAll(*m, data, m_decoded);
    char time[48];
    const long long whole = timeNs / 1'000'000'000;
    const long long part = timeNs % 1'000'000'000;
    std::snprintf(time, sizeof time, "%s%lld.%06lld", timeNs < 0 && whole == 0 ? "-" : "", whole,
                  (part < 0 ? -part : part) / 1000);
    out += time;
    out += ',';
    out += csvField(m->name);
    // Only this message's columns get values: the others stay empty.
    const std::vector<std::size_t>& columns = found->second;
    std::size_t next = 0;  // the next column to write
    auto emptyUpTo = [&](std::size_t column) {
        for (; next < column; ++next) {
            out += ',';
        }
    };
    for (const Decoded& d : m_decoded) {
        const auto signalIndex = static_cast<std::size_t>(d.signal - m->signalList.data());
        const std::size_t column = columns[signalIndex];
        emptyUpTo(column);
        out += ',';
        out += physicalText(*d.signal, d.value.physical);
        next = column + 1;
    }
    emptyUpTo(m_names.size());
    out += '\n';
    return true;
}

}  // namespace tarvelo::dbc
