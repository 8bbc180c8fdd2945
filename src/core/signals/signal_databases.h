// core/signals/: DBC databases per channel and signal watches. May use: core/settings,
// core/serve, core/bus, core/text.
//
// The DBC databases loaded for each channel, and what the views show from them: a
// frame's message name and its decoded signals. User-interface thread only.
//
// Remembered in Tarvelo.ini, section [DBC]: CAN1= and CAN2= each hold the channel's
// files, separated by "|". A message is looked for in the channel's files in order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dbc/dbc.h"
#include "dbc/signal_csv.h"
#include "trace/frame_filter.h"
#include "trace/trace_frame.h"
#include "trace/trace_index.h"

namespace tarvelo {

class SettingsFile;

class SignalDatabases {
  public:
    static constexpr int kChannels = 2;

    struct Entry {
        std::string path;
        std::shared_ptr<const dbc::Database> database;
        std::vector<dbc::Error> errors;  // what the file had that could not be read
        std::vector<dbc::Error> notes;   // read, but will not decode as it seems to mean
    };

    // Loads `path` for `channel` (0 or 1). Returns one line for the user: how many
    // messages were read, and how many lines were skipped with the first of them; or
    // why the file could not be read (then nothing is added).
    std::string add(int channel, const std::string& path, bool* added = nullptr);
    // The same with the file already read (`loaded`, as dbc::load gives it).
    std::string add(int channel, const std::string& path, dbc::LoadResult loaded,
                    bool* added = nullptr);
    void remove(int channel, std::size_t index);
    const std::vector<Entry>& entries(int channel) const { return m_entries[channel]; }
    bool empty() const { return m_entries[0].empty() && m_entries[1].empty(); }
    // Bumped at every change, for views that keep decoded texts.
    std::uint64_t generation() const { return m_generation; }

    // The message of a frame on `channel`; nullptr when no file of it has one.
    const dbc::Message* message(int channel, std::uint32_t id, bool extended) const;
    // The identifiers of the messages called `name` on either channel, for filters.
    std::vector<trace::FrameFilter::NamedId> idsNamed(std::string_view name) const;

    // Reads the [DBC] files (a file that cannot be read is left out and its line
    // returned), and writes the lists back.
    std::vector<std::string> recall(SettingsFile& settings);
    void remember(SettingsFile& settings) const;

  private:
    std::vector<Entry> m_entries[kChannels];
    std::uint64_t m_generation = 0;
};

// The databases as they are at one moment, kept alive for work on another thread
// (an export, a plot's read) while the user changes the lists.
class DatabaseSnapshot {
  public:
    explicit DatabaseSnapshot(const SignalDatabases& databases);
    const dbc::Message* message(int channel, std::uint32_t id, bool extended) const;
    // Per channel, the messages its frames decode with (a later file's message with an
    // identifier an earlier file has is never used), with their files' names.
    std::vector<dbc::SignalCsv::Source> sources() const;

  private:
    std::array<std::vector<std::shared_ptr<const dbc::Database>>, SignalDatabases::kChannels>
        m_files;
    std::array<std::vector<std::string>, SignalDatabases::kChannels> m_names;
};

// A CSV writer (dbc/signal_csv.h) over every message of the snapshot, each frame
// decoded with its channel's files.
dbc::SignalCsv signalCsvOf(std::shared_ptr<const DatabaseSnapshot> snapshot);

// A mean cycle time further than this share from the message's GenMsgCycleTime is
// said to stray.
inline constexpr double kCycleTolerance = 0.10;
// "数据库周期 100 ms，实测平均 150.0 ms" when `meanMs` strays from the message's cycle
// time; nothing when it does not, or either is unknown (a mean of 0).
std::optional<std::string> cycleTimeWarning(const dbc::Message& message, double meanMs);

// A decoded value as shown: "87.5 km/h", "3 (D)" with its value-table text.
std::string signalValueText(const dbc::Decoded& decoded);

// The decoded signals of a frame, one per line: "Speed = 87.5 km/h", with the
// value table's text after the number ("Gear = 3 (D)").
std::string signalLines(const dbc::Message& message, std::span<const std::uint8_t> data);
// The same on one line, for a table cell: "Speed=87.5 km/h  Gear=3 (D)".
std::string signalSummary(const dbc::Message& message, std::span<const std::uint8_t> data);

// The frame bytes of `message` with each signal set from its text: a plain number
// (physical value) or a name of its value table. `base` gives the bytes the signals
// leave alone (shorter: zeros). A text that is neither comes back as a one-line reason.
struct SignalSetting {
    const dbc::Signal* signal;
    std::string text;
};
std::variant<std::vector<std::uint8_t>, std::string> encodeSignals(
    const dbc::Message& message, const std::vector<SignalSetting>& settings,
    std::span<const std::uint8_t> base = {});
// The text a signal's editor starts with: its value in `data` (the value table's name
// when it has one), or its minimum when the frame does not carry it.
std::string signalEditText(const dbc::Message& message, const dbc::Signal& signal,
                           std::span<const std::uint8_t> data);

// The rows of `frames` that `csv` knows (remote and error frames carry no signals);
// returns how many.
std::size_t appendSignalRows(dbc::SignalCsv& csv, std::span<const trace::TraceFrame> frames,
                             std::string& out);

// Export: the rows that `csv` makes of the frames of [first, end) of `index` that
// `selection` has (every one when it is null), header first, written to `out`; `rows`
// counts them. Empty when all went out or `cancel` stopped it; else the one-line
// failure. `progress`, if given, counts the frames read from `first`.
std::string writeSignalRows(trace::TraceIndex& index, std::uint64_t first, std::uint64_t end,
                            const trace::FrameSelection* selection, dbc::SignalCsv& csv,
                            std::ostream& out, std::uint64_t& rows,
                            const std::atomic<bool>* cancel = nullptr,
                            std::atomic<std::uint64_t>* progress = nullptr);

// The decoded signals of `frames` as CSV (dbc/signal_csv.h), each frame decoded with
// its channel's databases; the frames no database knows are left out. Returns the
// number of rows written.
std::size_t signalsCsv(const SignalDatabases& databases, std::span<const trace::TraceFrame> frames,
                       std::string& out);

// --dbc=FILE[@CHANNEL]: the channels a command-line database is for (CHANNEL 1, 2,
// CAN1 or CAN2; both without it), and the file. False without a file.
bool parseDbcOption(const std::string& value, std::string& path, std::vector<int>& channels);

}  // namespace tarvelo
