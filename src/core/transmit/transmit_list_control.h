// The transmit list as the user edits it, and its rows' jobs on the bus worker's
// schedule.
//
// A periodic row (period above 0) sends while its box is on and its channel can send
// (device open, channel started): every period, `count` times, or until stopped when
// the count is 0. It starts at once when switched on, and again from the start after
// an edit. A one-shot row (period 0) sends when fired, by its button or its key, while
// its box is on: `count` frames back to back (one when the count is 0). A key fires
// every row that has it; on a periodic row it switches the box.
//
// Thread contract: the user-interface thread alone calls this; the jobs reach the
// worker through TransmitListJobs.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bus/transmit_list_jobs.h"
#include "core/settings/settings_file.h"
#include "core/transmit/transmit_list.h"

namespace tarvelo {

class TransmitListControl {
  public:
    static constexpr std::size_t kMaxRows = TransmitListJobs::kCapacity;

    explicit TransmitListControl(TransmitListJobs& jobs);
    // Takes the rows' jobs off the schedule.
    ~TransmitListControl();
    TransmitListControl(const TransmitListControl&) = delete;
    TransmitListControl& operator=(const TransmitListControl&) = delete;

    std::size_t size() const { return m_entries.size(); }
    const TransmitListRow& row(std::size_t i) const { return m_entries[i].row; }
    std::vector<TransmitListRow> rows() const;

    // The row a new one starts as: CAN1, the panel's identifier and data, 100 ms,
    // until stopped, off.
    static TransmitListRow newRow();
    static bool isOneShot(const TransmitListRow& row);

    // Puts `row` at `at` (at most the end); false when the list is full or the row
    // cannot stand in it.
    bool insert(std::size_t at, const TransmitListRow& row);
    // A copy of row `i` just below it.
    bool duplicate(std::size_t i);
    void remove(std::size_t i);
    // Row `from` to position `to`; false when either is out of range.
    bool move(std::size_t from, std::size_t to);
    // Row `i` becomes `edited`, or stays as it was and the reason comes back (for the
    // identifier, the transmit panel's message).
    std::optional<std::string> replace(std::size_t i, const TransmitListRow& edited);
    void setEnabled(std::size_t i, bool on);
    // Every box off: nothing of the list sends any more.
    void disableAll();

    // Sends one-shot row `i`; false when it is periodic, off, or its channel cannot send.
    bool fire(std::size_t i);
    // What `key` does to every row that has it; returns how many rows it reached.
    std::size_t pressKey(std::string_view key);
    // Every key that some row has.
    std::vector<std::string> keysInUse() const;

    // Whether `channel` can send now; rows on a channel that cannot send are off the
    // schedule, and go back on when it can.
    void setChannelLive(int channel, bool live);
    bool channelLive(int channel) const { return m_live[channel]; }

    // The whole list replaced by the rows of a list file; the reasons for the lines
    // left out (and for rows beyond kMaxRows) come back.
    std::vector<std::string> load(std::string_view text);
    std::string text() const { return formatTransmitList(rows()); }

    // The list kept in the settings file between runs ([TRANSMIT LIST]: ROWS and ROW1..).
    void remember(SettingsFile& settings) const;
    std::vector<std::string> recall(SettingsFile& settings);

  private:
    struct Entry {
        TransmitListRow row;
        TransmitSchedule::JobId job;
    };
    TransmitSchedule::Job jobOf(const TransmitListRow& row) const;
    // The schedule brought in line with the row: on while it should send periodically.
    void sync(const Entry& e);

    TransmitListJobs& m_jobs;
    std::vector<Entry> m_entries;
    std::vector<TransmitSchedule::JobId> m_freeJobs;
    std::array<bool, 2> m_live{false, false};
};

}  // namespace tarvelo
