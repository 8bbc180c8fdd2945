/*
 * Keeps an ordered list of DBC databases for each of the two channels and turns frames into
 * message names, decoded signal text, CSV rows and, the other way, into frame bytes.
 * SignalDatabases owns the entries and bumps a generation counter when its lists change. Every
 * lookup walks a channel's files in order and takes the first match, so an earlier file hides a
 * later file's message with the same identifier. DatabaseSnapshot copies the shared database
 * pointers and display names so work on another thread can go on decoding while the lists change,
 * and signalCsvOf ties such a snapshot to a CSV writer. The lists are saved to settings as
 * "|"-joined paths and read back the same way.
 */
#include "core/signals/signal_databases.h"
#include "core/text/core_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/settings/settings_file.h"
#include "dbc/signal_csv.h"

namespace tarvelo {

namespace {

constexpr const char* kSection = "DBC";
// Indexed by channel. recall and remember use the same keys, so a saved list reads back onto the
// channel it came from.
const char* const kKeys[SignalDatabases::kChannels] = {"CAN1", "CAN2"};

// Cuts at the last '/' or '\\', so either separator works. A path with neither comes back whole,
// and one ending in a separator gives an empty name.
std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Adds the unit after a space and the value-table text in parentheses, each only when present. For
// example, a value "12" with unit "V" and no table text gives "12 V".
std::string signalValueText(const dbc::Decoded& d) {
    std::string text = dbc::valueText(*d.signal, d.value);
    if (!d.signal->unit.empty()) {
        text += " " + d.signal->unit;
    }
    if (d.value.text) {
        text += " (" + *d.value.text + ")";
    }
    return text;
}

std::string SignalDatabases::add(int channel, const std::string& path, bool* added) {
    // Loading happens here, and everything else is left to the overload below. A caller that has
    // already run dbc::load elsewhere can call that overload directly.
    return add(channel, path, dbc::load(path), added);
}

std::string SignalDatabases::add(int channel, const std::string& path, dbc::LoadResult loaded,
                                 bool* added) {
    // Cleared first, so every early return reports false.
    if (added) {
        *added = false;
    }
    // An unreadable file stores nothing and leaves the generation unchanged. The message carries
    // the first error's message.
    if (loaded.unreadable()) {
        return CoreText::tr("无法读取 %1：%2", {path, loaded.errors.front().message});
    }
    std::string summary = CoreText::tr(
        "%1：读入%2条报文", {fileName(path), std::to_string(loaded.database.messages.size())});
    // The count covers all errors, but only the first one's text is shown. With more than one
    // error the longer form is used, so three errors give "3" plus the first error's text and a
    // trailing ellipsis.
    if (!loaded.errors.empty()) {
        const std::string count = std::to_string(loaded.errors.size());
        const std::string first = loaded.errors.front().text();
        summary += loaded.errors.size() > 1 ? CoreText::tr("，%1处未读入（%2 ……）", {count, first})
                                            : CoreText::tr("，%1处未读入（%2）", {count, first});
    }
    if (!loaded.notes.empty()) {
        summary += CoreText::tr("，%1条注意（%2）",
                                {std::to_string(loaded.notes.size()), loaded.notes.front().text()});
    }
    Entry e;
    e.path = path;
    // The database goes behind a shared pointer to const, so snapshots can hold the same object
    // without copying it.
    e.database = std::make_shared<const dbc::Database>(std::move(loaded.database));
    e.errors = std::move(loaded.errors);
    e.notes = std::move(loaded.notes);
    // The channel indexes the array directly and must be 0 or 1. The file is appended, so a newly
    // added file is consulted last in lookups.
    m_entries[channel].push_back(std::move(e));
    // Views that keep decoded texts compare this counter to learn that they must decode again.
    ++m_generation;
    if (added) {
        *added = true;
    }
    return summary;
}

void SignalDatabases::remove(int channel, std::size_t index) {
    // An index past the end is ignored, and the generation then stays unchanged.
    if (index < m_entries[channel].size()) {
        m_entries[channel].erase(m_entries[channel].begin() + static_cast<std::ptrdiff_t>(index));
        ++m_generation;
    }
}

namespace {

// The first of `files` (in order) that has the message.
template <class Files, class DatabaseOf>
const dbc::Message* firstMessage(const Files& files, DatabaseOf databaseOf, std::uint32_t id,
                                 bool extended) {
    // Works on both Entry lists and shared-pointer lists, with databaseOf mapping an element to
    // its Database.
    for (const auto& f : files) {
        if (const dbc::Message* m = databaseOf(f).message(id, extended)) {
            return m;
        }
    }
    return nullptr;
}

}  // namespace

const dbc::Message* SignalDatabases::message(int channel, std::uint32_t id, bool extended) const {
    // Unlike add and remove, this checks the channel and answers nullptr for any other value.
    if (channel < 0 || channel >= kChannels) {
        return nullptr;
    }
    return firstMessage(
        m_entries[channel], [](const Entry& e) -> const dbc::Database& { return *e.database; }, id,
        extended);
}

// Holding the shared pointers keeps each database alive even after SignalDatabases removes its
// entry. m_files and m_names are pushed together, so index f matches in both.
DatabaseSnapshot::DatabaseSnapshot(const SignalDatabases& databases) {
    for (int c = 0; c < SignalDatabases::kChannels; ++c) {
        for (const SignalDatabases::Entry& e : databases.entries(c)) {
            m_files[static_cast<std::size_t>(c)].push_back(e.database);
            std::string name = fileName(e.path);
            // Only the last extension is dropped, so "a.b.dbc" becomes "a.b". A name with no dot
            // stays whole because substr with npos takes everything.
            name = name.substr(0, name.rfind('.'));  // "engine.dbc": "engine"
            m_names[static_cast<std::size_t>(c)].push_back(name);
        }
    }
}

const dbc::Message* DatabaseSnapshot::message(int channel, std::uint32_t id, bool extended) const {
    if (channel < 0 || channel >= SignalDatabases::kChannels) {
        return nullptr;
    }
    return firstMessage(
        m_files[static_cast<std::size_t>(channel)],
        [](const std::shared_ptr<const dbc::Database>& d) -> const dbc::Database& { return *d; },
        id, extended);
}

std::vector<dbc::SignalCsv::Source> DatabaseSnapshot::sources() const {
    std::vector<dbc::SignalCsv::Source> out;
    for (int c = 0; c < SignalDatabases::kChannels; ++c) {
        const auto& files = m_files[static_cast<std::size_t>(c)];
        for (std::size_t f = 0; f < files.size(); ++f) {
            for (const dbc::Message& m : files[f]->messages) {
                // The pointer comparison keeps a message only when the channel lookup yields that
                // very object. A message shadowed by an earlier file with the same identifier and
                // format is therefore left out.
                if (message(c, m.id, m.extended) == &m) {
                    out.push_back({&m, c, m_names[static_cast<std::size_t>(c)][f]});
                }
            }
        }
    }
    return out;
}

dbc::SignalCsv signalCsvOf(std::shared_ptr<const DatabaseSnapshot> snapshot) {
    // The lambda captures the shared pointer by value, so the snapshot lives as long as the writer
    // keeps the lambda.
    return dbc::SignalCsv(snapshot->sources(),
                          [snapshot](std::uint8_t channel, std::uint32_t id, bool extended) {
                              return snapshot->message(channel, id, extended);
                          });
}

std::vector<trace::FrameFilter::NamedId> SignalDatabases::idsNamed(std::string_view name) const {
    // A name stands for its message's identifier on the channels whose databases have
    // it, not on the other channel.
    std::vector<trace::FrameFilter::NamedId> ids;
    // Every file on each channel counts here, not just the first match. Entries are merged by
    // identifier alone, and bit c marks the channel. A name at 0x100 on both channels gives one
    // entry with mask 0b11. If the second channel has it at 0x200 instead, there are two entries,
    // with masks 0b01 and 0b10.
    for (int c = 0; c < kChannels; ++c) {
        for (const Entry& e : m_entries[c]) {
            if (const dbc::Message* m = e.database->message(name)) {
                auto same = std::find_if(ids.begin(), ids.end(),
                                         [&](const auto& n) { return n.id == m->id; });
                if (same == ids.end()) {
                    ids.push_back({m->id, 0});
                    same = std::prev(ids.end());
                }
                same->channels |= std::uint64_t{1} << c;
            }
        }
    }
    return ids;
}

std::vector<std::string> SignalDatabases::recall(SettingsFile& settings) {
    std::vector<std::string> problems;
    for (int c = 0; c < kChannels; ++c) {
        // Each channel is cleared before reading, so calling recall twice does not duplicate
        // entries.
        m_entries[c].clear();
        const std::string list = settings.ReadString(kSection, kKeys[c], "");
        std::size_t from = 0;
        // Tracing "a.dbc|b.dbc": from 0 finds '|' at 5 and takes "a.dbc", then from 6 finds none
        // and takes "b.dbc" up to size 11. from then becomes 12 and the loop ends. Empty pieces,
        // as in "a||b" or a trailing "|", are skipped.
        while (from < list.size()) {
            std::size_t bar = list.find('|', from);
            bar = bar == std::string::npos ? list.size() : bar;
            const std::string path = list.substr(from, bar - from);
            from = bar + 1;
            bool added = false;
            const std::string said = path.empty() ? std::string() : add(c, path, &added);
            // Only failures are collected. The summaries of files that loaded are dropped.
            if (!path.empty() && !added) {
                problems.push_back(said);
            }
        }
    }
    // The generation is bumped once more even when every list came back empty, so views refresh
    // after the clear.
    ++m_generation;
    return problems;
}

void SignalDatabases::remember(SettingsFile& settings) const {
    for (int c = 0; c < kChannels; ++c) {
        std::string list;
        for (const Entry& e : m_entries[c]) {
            // The separator goes only between paths. An empty channel is written as an empty
            // string, which recall reads back as no files.
            list += (list.empty() ? "" : "|") + e.path;
        }
        settings.WriteString(kSection, kKeys[c], list);
    }
}

std::optional<std::string> cycleTimeWarning(const dbc::Message& message, double meanMs) {
    // With no cycle time in the database, or no measured mean, there is nothing to compare.
    if (!message.cycleTimeMs || meanMs <= 0) {
        return std::nullopt;
    }
    const double expected = *message.cycleTimeMs;
    // The tolerance is relative. With a cycle of 100 ms and 0.10, means from 90 to 110 pass, and
    // 111 gives a warning.
    if (std::abs(meanMs - expected) <= expected * kCycleTolerance) {
        return std::nullopt;
    }
    char mean[32];
    // The mean is printed with one decimal into a fixed buffer, which is ample for any double in
    // this format.
    std::snprintf(mean, sizeof mean, "%.1f", meanMs);
    return CoreText::tr("数据库周期 %1 ms，实测平均 %2 ms",
                        {std::to_string(*message.cycleTimeMs), mean});
}

std::string signalLines(const dbc::Message& message, std::span<const std::uint8_t> data) {
    std::vector<dbc::Decoded> decoded;
    dbc::decodeAll(message, data, decoded);
    std::string lines;
    for (const dbc::Decoded& d : decoded) {
        // Each line, the last one included, ends with a newline. A message with no decoded signals
        // gives an empty string.
        lines += d.signal->name + " = " + signalValueText(d) + "\n";
    }
    return lines;
}

std::string signalSummary(const dbc::Message& message, std::span<const std::uint8_t> data) {
    std::vector<dbc::Decoded> decoded;
    dbc::decodeAll(message, data, decoded);
    std::string line;
    for (const dbc::Decoded& d : decoded) {
        // Two spaces go only between entries, never before the first.
        line += (line.empty() ? "" : "  ") + d.signal->name + "=" + signalValueText(d);
    }
    return line;
}

namespace {

// Why `value` cannot be sent as `signal`: outside the range the database gives it, or
// beyond what its bits hold (sent clamped, it would say something else than typed).
std::optional<std::string> outOfRange(const dbc::Signal& signal, double value,
                                      const std::string& typed) {
    // Half a raw step of slack lets a value that rounds onto the edge raw value still pass the
    // bit-range check.
    const double slack = std::abs(signal.factor) / 2;
    // A minimum not below the maximum is taken as no range at all. The relative 1e-9 and absolute
    // 1e-12 margins absorb rounding in text parsed at a bound.
    if (signal.minimum < signal.maximum &&
        (value < signal.minimum - 1e-9 * std::abs(signal.minimum) - 1e-12 ||
         value > signal.maximum + 1e-9 * std::abs(signal.maximum) + 1e-12)) {
        return CoreText::tr("%1：%2 超出范围 %3 … %4",
                            {signal.name, typed, dbc::physicalText(signal, signal.minimum),
                             dbc::physicalText(signal, signal.maximum)});
    }
    // Only integer signals below 64 bits with a nonzero factor get the bit-range check.
    if (signal.type != dbc::ValueType::Integer || signal.factor == 0 || signal.length >= 64) {
        return std::nullopt;
    }
    // A signed 8-bit signal spans raw -128 to 127, and an unsigned one spans 0 to 255.
    const double lowRaw = signal.isSigned ? -std::ldexp(1.0, signal.length - 1) : 0.0;
    const double highRaw = signal.isSigned ? std::ldexp(1.0, signal.length - 1) - 1
                                           : std::ldexp(1.0, signal.length) - 1;
    double low = lowRaw * signal.factor + signal.offset;
    double high = highRaw * signal.factor + signal.offset;
    // A negative factor maps the raw low onto the physical high, hence the swap. For example,
    // unsigned 4 bits with factor -2 give -30 to 0.
    if (low > high) {
        std::swap(low, high);
    }
    // Unsigned 4 bits with factor 2 and offset 0 span 0 to 30 with slack 1. So 31 passes and 31.1
    // is refused.
    if (value < low - slack || value > high + slack) {
        return CoreText::tr("%1：%2 超出信号的 %3 位所能表示的范围 %4 … %5",
                            {signal.name, typed, std::to_string(signal.length),
                             dbc::physicalText(signal, low), dbc::physicalText(signal, high)});
    }
    return std::nullopt;
}

}  // namespace

std::variant<std::vector<std::uint8_t>, std::string> encodeSignals(
    const dbc::Message& message, const std::vector<SignalSetting>& settings,
    std::span<const std::uint8_t> base) {
    // The frame is sized by the message. Bytes of base beyond that length are dropped, and a
    // shorter base leaves zeros.
    std::vector<std::uint8_t> data(message.length, 0);
    std::copy_n(base.begin(), std::min(base.size(), data.size()), data.begin());
    for (const SignalSetting& s : settings) {
        std::string_view text = s.text;
        // Only spaces are trimmed, not tabs. The error messages below still quote the untrimmed
        // text.
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        while (!text.empty() && text.back() == ' ') {
            text.remove_suffix(1);
        }
        // A value-table name is encoded as its raw value directly and skips the range checks
        // below.
        if (const std::optional<std::int64_t> raw = dbc::rawOfText(*s.signal, text)) {
            dbc::encodeRaw(*s.signal, static_cast<std::uint64_t>(*raw), data);
            continue;
        }
        double value = 0;
        // The whole trimmed text must parse. "12.5x" fails on end, and "+5" fails because
        // from_chars takes no leading plus.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
            return s.signal->values.empty()
                       ? CoreText::tr("%1：'%2' 不是数值", {s.signal->name, s.text})
                       : CoreText::tr("%1：'%2' 不是数值，也不是值表中的名称",
                                      {s.signal->name, s.text});
        }
        if (const auto why = outOfRange(*s.signal, value, std::string(text))) {
            // The first setting that fails stops everything, and the bytes of earlier settings are
            // not returned.
            return *why;
        }
        if (!dbc::encode(*s.signal, value, data)) {
            return CoreText::tr("%1：超出报文长度", {s.signal->name});
        }
    }
    return data;
}

std::string signalEditText(const dbc::Message& message, const dbc::Signal& signal,
                           std::span<const std::uint8_t> data) {
    const std::optional<dbc::Value> v = dbc::decode(message, signal, data);
    // The physical value of raw 0 is the offset, so a signal with offset -40 starts its editor at
    // "-40".
    if (!v) {
        // Not carried (or multiplexed out): its raw 0, as an empty frame holds it.
        return dbc::physicalText(signal, signal.offset);
    }
    return v->text ? *v->text : dbc::valueText(signal, *v);
}

std::size_t appendSignalRows(dbc::SignalCsv& csv, std::span<const trace::TraceFrame> frames,
                             std::string& out) {
    std::size_t rows = 0;
    for (const trace::TraceFrame& f : frames) {
        // A row counts only when appendRow reports one written. The data span is cut to the
        // frame's length.
        if (!f.has(trace::kRemote) && !f.has(trace::kError) &&
            csv.appendRow(f.timeNs, f.channel, f.id, f.has(trace::kExtended),
                          std::span<const std::uint8_t>(f.data.data(), f.length), out)) {
            ++rows;
        }
    }
    return rows;
}

std::string writeSignalRows(trace::TraceIndex& index, std::uint64_t first, std::uint64_t end,
                            const trace::FrameSelection* selection, dbc::SignalCsv& csv,
                            std::ostream& out, std::uint64_t& rows, const std::atomic<bool>* cancel,
                            std::atomic<std::uint64_t>* progress) {
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    // The header sits in the buffer and goes out with the first batch, or alone after the loop
    // when nothing is read.
    std::string text = csv.header();
    std::vector<trace::TraceFrame> batch;
    std::uint64_t next = first;
    while (!cancelled() && trace::readSelected(index, next, end, selection, batch)) {
        rows += appendSignalRows(csv, batch, text);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // The buffer is emptied after every batch, so memory holds about one batch's rows.
        text.clear();
        if (progress) {
            progress->store(next - first, std::memory_order_relaxed);
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // A stream failure is reported before a read failure.
    if (!out) {
        return "cannot write the signals";
    }
    // Stopping short of end without a cancel means readSelected failed. A cancel returns empty.
    if (next < end && !cancelled()) {
        return "cannot read " + index.path();
    }
    return {};
}

std::size_t signalsCsv(const SignalDatabases& databases, std::span<const trace::TraceFrame> frames,
                       std::string& out) {
    // A fresh snapshot is built on each call, and the header is appended even when no row follows.
    dbc::SignalCsv csv = signalCsvOf(std::make_shared<const DatabaseSnapshot>(databases));
    out += csv.header();
    return appendSignalRows(csv, frames, out);
}

bool parseDbcOption(const std::string& value, std::string& path, std::vector<int>& channels) {
    // The last '@' is used, so an '@' earlier in the path stays part of it. channels and path get
    // their defaults before any return.
    const std::size_t at = value.rfind('@');
    channels = {0, 1};
    path = value;
    if (at == std::string::npos) {
        return !path.empty();
    }
    // A suffix that names no channel is part of the file's name.
    const std::string channel = value.substr(at + 1);
    if (channel == "1" || channel == "CAN1" || channel == "can1") {
        channels = {0};
    } else if (channel == "2" || channel == "CAN2" || channel == "can2") {
        channels = {1};
    } else {
        return !path.empty();
    }
    path = value.substr(0, at);
    return !path.empty();
}

}  // namespace tarvelo
