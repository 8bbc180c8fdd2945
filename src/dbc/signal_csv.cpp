#include "dbc/signal_csv.h"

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

SignalCsv::SignalCsv(const Database& database) : m_database(database) {
    std::map<std::string, int> uses;
    for (const Message& m : database.messages) {
        for (const Signal& s : m.signalList) {
            ++uses[s.name];
        }
    }
    for (const Message& m : database.messages) {
        std::vector<std::size_t> columns;
        for (const Signal& s : m.signalList) {
            columns.push_back(m_names.size());
            m_names.push_back(uses[s.name] > 1 ? m.name + "." + s.name : s.name);
        }
        m_columns.push_back(std::move(columns));
    }
    m_cells.resize(m_names.size());
}

std::string SignalCsv::header() const {
    std::string h = "time,message";
    for (const std::string& name : m_names) {
        h += "," + csvField(name);
    }
    return h + "\n";
}

bool SignalCsv::appendRow(std::int64_t timeNs, std::uint32_t id, bool extended,
                          std::span<const std::uint8_t> data, std::string& out) {
    const Message* m = m_database.message(id, extended);
    if (!m) {
        return false;
    }
    const auto index = static_cast<std::size_t>(m - m_database.messages.data());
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
    const std::vector<std::size_t>& columns = m_columns[index];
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
        out += plainNumber(d.value.physical);
        next = column + 1;
    }
    emptyUpTo(m_names.size());
    out += '\n';
    return true;
}

}  // namespace tarvelo::dbc
