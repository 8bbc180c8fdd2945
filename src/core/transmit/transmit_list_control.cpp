/*
 * Keeps the ordered list of transmit rows, each paired with a job id, and mirrors every row onto
 * the bus schedule through TransmitListJobs. Every edit goes through sync, which puts a row's job
 * on the schedule only while the row is enabled, periodic and on a live channel, and takes it off
 * otherwise; one-shot rows reach the schedule only through fire. Job ids come from a fixed pool of
 * kMaxRows, taken on insert and given back on remove, so the list never holds more rows than the
 * schedule has slots. load, recall and remember carry the list through the text format of
 * transmit_list.
 */
#include "core/transmit/transmit_list_control.h"

#include <algorithm>
#include <variant>

namespace tarvelo {

namespace {

constexpr const char* kSection = "TRANSMIT LIST";

std::int32_t digitsValue(const std::string& digits) {
    return parseDecimal(digits);
}

}  // namespace

TransmitListControl::TransmitListControl(TransmitListJobs& jobs) : m_jobs(jobs) {
    m_entries.reserve(kMaxRows);
    m_freeJobs.reserve(kMaxRows);
    // Pushed in descending order so that back() hands out 0 first, then 1, and so on; the ids run
    // from 0 to kMaxRows-1.
    for (std::size_t id = kMaxRows; id > 0; --id) {
        m_freeJobs.push_back(static_cast<TransmitSchedule::JobId>(id - 1));
    }
}

TransmitListControl::~TransmitListControl() {
    m_jobs.clear();
}

std::vector<TransmitListRow> TransmitListControl::rows() const {
    std::vector<TransmitListRow> out;
    out.reserve(m_entries.size());
    for (const Entry& e : m_entries) {
        out.push_back(e.row);
    }
    return out;
}

TransmitListRow TransmitListControl::newRow() {
    TransmitListRow row;
    row.texts.id = "00000000";
    row.texts.data = "00 01 02 03 04 05 06 07";
    row.texts.period = "100";
    row.texts.count = "0";
    return row;
}

bool TransmitListControl::isOneShot(const TransmitListRow& row) {
    // Only the period decides; a one-shot row's count only sets how many frames fire sends.
    return digitsValue(row.texts.period) == 0;
}

TransmitSchedule::Job TransmitListControl::jobOf(const TransmitListRow& row) const {
    TransmitSchedule::Job job;
    job.channel = row.channel;
    const auto parsed = parseFrameEntry(row.texts);
    // Rows in the list passed transmitListRowProblem, so the entry parses.
    const FrameEntry& e = std::get<FrameEntry>(parsed);
    // A default frame is the base, so nothing from another row's frame carries over.
    job.frame = applyFrameEntry(e, CanFrame{});
    // Widened to 64 bits before multiplying, because 999999999 ms times 1000 does not fit in 32
    // bits.
    job.periodUs = std::int64_t{e.periodMs} * 1000;
    if (e.periodMs == 0) {
        // A count of 0 still sends one frame; a count of 3 sends three back to back.
        job.remaining = std::max(e.count, 1);
    } else {
        job.remaining = e.count == 0 ? TransmitSchedule::kUntilStopped : e.count;
    }
    return job;
}

void TransmitListControl::sync(const Entry& e) {
    // A one-shot row always falls to remove here, so an edit or a toggle also takes its job off
    // the schedule.
    if (e.row.enabled && m_live[e.row.channel] && !isOneShot(e.row)) {
        m_jobs.set(e.job, jobOf(e.row));
    } else {
        m_jobs.remove(e.job);
    }
}

bool TransmitListControl::insert(std::size_t at, const TransmitListRow& row) {
    // transmitListRowProblem returns a reason when the row fails, so any reason refuses the
    // insert.
    if (m_freeJobs.empty() || transmitListRowProblem(row)) {
        return false;
    }
    const Entry e{row, m_freeJobs.back()};
    m_freeJobs.pop_back();
    // An `at` past the end appends.
    at = std::min(at, m_entries.size());
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), e);
    sync(e);
    return true;
}

bool TransmitListControl::duplicate(std::size_t i) {
    // The copy gets its own job id, and it fails when the pool is empty.
    return i < m_entries.size() && insert(i + 1, m_entries[i].row);
}

void TransmitListControl::remove(std::size_t i) {
    if (i >= m_entries.size()) {
        return;
    }
    // The job leaves the schedule before its id goes back to the pool for the next insert.
    m_jobs.remove(m_entries[i].job);
    m_freeJobs.push_back(m_entries[i].job);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
}

bool TransmitListControl::move(std::size_t from, std::size_t to) {
    if (from >= m_entries.size() || to >= m_entries.size()) {
        return false;
    }
    // Entries keep their job ids, so reordering leaves the schedule alone. Example: move(0, 2) on
    // A B C erases A, giving B C, and inserts it at 2, giving B C A.
    const Entry e = m_entries[from];
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(from));
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(to), e);
    return true;
}

std::optional<std::string> TransmitListControl::replace(std::size_t i,
                                                        const TransmitListRow& edited) {
    if (i >= m_entries.size()) {
        return std::string("no such row");
    }
    if (auto problem = transmitListRowProblem(edited)) {
        return problem;
    }
    Entry& e = m_entries[i];
    // An unchanged row skips sync, so a running periodic job is not set again.
    if (e.row == edited) {
        return std::nullopt;
    }
    e.row = edited;
    sync(e);
    return std::nullopt;
}

void TransmitListControl::setEnabled(std::size_t i, bool on) {
    // Setting the same state does nothing and leaves a running job as it is.
    if (i < m_entries.size() && m_entries[i].row.enabled != on) {
        m_entries[i].row.enabled = on;
        sync(m_entries[i]);
    }
}

void TransmitListControl::disableAll() {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        setEnabled(i, false);
    }
}

bool TransmitListControl::fire(std::size_t i) {
    if (i >= m_entries.size()) {
        return false;
    }
    const Entry& e = m_entries[i];
    // A periodic row is sent by the schedule, not by fire; an off row or a channel that is not
    // live sends nothing.
    if (!e.row.enabled || !isOneShot(e.row) || !m_live[e.row.channel]) {
        return false;
    }
    m_jobs.set(e.job, jobOf(e.row));
    return true;
}

std::size_t TransmitListControl::pressKey(std::string_view key) {
    // Without this check, every row with no key would match an empty key.
    if (key.empty()) {
        return 0;
    }
    std::size_t reached = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const TransmitListRow& r = m_entries[i].row;
        if (r.key != key) {
            continue;
        }
        // Counted before acting, so a row that fire refuses still counts.
        ++reached;
        if (isOneShot(r)) {
            fire(i);
        } else {
            // Toggles: a key turns a running periodic row off and a stopped one on.
            setEnabled(i, !r.enabled);
        }
    }
    return reached;
}

std::vector<std::string> TransmitListControl::keysInUse() const {
    std::vector<std::string> keys;
    for (const Entry& e : m_entries) {
        // Each key appears once, in the order it first appears down the list.
        if (!e.row.key.empty() && std::find(keys.begin(), keys.end(), e.row.key) == keys.end()) {
            keys.push_back(e.row.key);
        }
    }
    return keys;
}

void TransmitListControl::setChannelLive(int channel, bool live) {
    // An unchanged state leaves the schedule untouched.
    if (m_live[channel] == live) {
        return;
    }
    m_live[channel] = live;
    for (const Entry& e : m_entries) {
        if (e.row.channel == channel) {
            sync(e);
        }
    }
}

std::vector<std::string> TransmitListControl::load(std::string_view text) {
    // The text is parsed before the list is cleared, and the old rows go even when every line of
    // the text fails.
    TransmitListLoad loaded = parseTransmitList(text);
    while (!m_entries.empty()) {
        // Removing from the end gives each job id back and avoids shifting the vector.
        remove(m_entries.size() - 1);
    }
    for (const TransmitListRow& row : loaded.rows) {
        // Parsed rows already pass the row check, so insert fails here only when the pool is full.
        if (!insert(m_entries.size(), row)) {
            loaded.errors.push_back("the list holds at most " + std::to_string(kMaxRows) +
                                    " rows; the rest were left out");
            break;
        }
    }
    return loaded.errors;
}

void TransmitListControl::remember(SettingsFile& settings) const {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(m_entries.size() + 1);
    // ROWS counts every entry. Each formatted row starts with CAN1 or CAN2, so the filter below
    // drops none and ROW1.. match that count.
    entries.emplace_back("ROWS", std::to_string(m_entries.size()));
    // Each row as its line in a list file, without the header.
    const std::string lines = formatTransmitList(rows());
    std::size_t n = 0;
    std::size_t at = 0;
    while (at < lines.size()) {
        // Every formatted line ends with '\n', so find never returns npos here.
        const std::size_t end = lines.find('\n', at);
        const std::string_view line(lines.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.front() != '#') {
            entries.emplace_back("ROW" + std::to_string(++n), std::string(line));
        }
    }
    settings.WriteSection(kSection, entries);
}

std::vector<std::string> TransmitListControl::recall(SettingsFile& settings) {
    // The stored count is clamped to 0..kMaxRows, so an edited settings file cannot ask for more
    // rows than the list can hold.
    const std::int32_t count =
        std::clamp<std::int32_t>(settings.ReadInt(kSection, "ROWS", 0), 0, kMaxRows);
    std::string text;
    for (std::int32_t n = 1; n <= count; ++n) {
        text += settings.ReadString(kSection, "ROW" + std::to_string(n), "") + "\n";
    }
    return load(text);
}

}  // namespace tarvelo
