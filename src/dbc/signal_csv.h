// Decoded signals as CSV: a header row "time,message,<signal>..." with one column per
// signal of the database (named by the signal, or "Message.Signal" for a name that
// two messages share), then one row per decoded frame: its time in seconds (to the
// microsecond), its
// message's name and the physical values of its signals as plain decimal numbers,
// the other columns empty.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "dbc/dbc.h"

namespace tarvelo::dbc {

class SignalCsv {
  public:
    // A frame's message: on `channel` with that identifier; nullptr when unknown.
    using Lookup =
        std::function<const Message*(std::uint8_t channel, std::uint32_t id, bool extended)>;

    // Where a message's columns come from: the channel it decodes (-1: any) and its
    // database's name, which qualify a column's name only where it would repeat.
    struct Source {
        const Message* message = nullptr;
        int channel = -1;
        std::string database;
    };

    explicit SignalCsv(const Database& database);
    // The columns of `messages` (each once), frames found with `lookup`.
    SignalCsv(std::vector<const Message*> messages, Lookup lookup);
    // The columns of each source, named uniquely: "Signal", else "Message.Signal", else
    // "CAN2.Message.Signal", else "CAN1.database.Message.Signal" (a "#2" after that).
    SignalCsv(const std::vector<Source>& sources, Lookup lookup);

    std::string header() const;
    // Appends the row of one frame to `out`; false (nothing appended) when its message
    // is not known. `timeNs` is nanoseconds since 1970 (or since the start).
    bool appendRow(std::int64_t timeNs, std::uint8_t channel, std::uint32_t id, bool extended,
                   std::span<const std::uint8_t> data, std::string& out);

  private:
    Lookup m_lookup;
    std::vector<std::string> m_names;
    // Per message and channel (-1: any), the column of each of its signals.
    std::map<std::pair<const Message*, int>, std::vector<std::size_t>> m_columns;
    std::vector<Decoded> m_decoded;
};

// A number as a plain decimal, as short as reads back the same ("87.5", "-0.001",
// "12"); "nan", "inf" or "-inf" for a value that is not finite.
std::string plainNumber(double value);

// The decimals a signal's physical values have: as many as its factor and offset have
// written out (factor 0.1: 1; 1: 0; 0.0625: 4; offset -0.5 with factor 1: 1), at most 9.
// A floating-point signal has no fixed count: -1.
int signalDecimals(const Signal& signal);

// A physical value of `signal` with its decimals, so that float noise never shows
// (2927.7, not 2927.7000000000003); "nan", "inf" or "-inf" for a value that is not
// finite (an empty cell is a signal that the frame does not carry).
std::string physicalText(const Signal& signal, double physical);

// A decoded value as text: an integer signal whose factor and offset are whole numbers
// is computed and written exactly from its raw value (all 64 bits: 18446744073709551615,
// 9007199254740993), any other as physicalText().
std::string valueText(const Signal& signal, const Value& value);

}  // namespace tarvelo::dbc
