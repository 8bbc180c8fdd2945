// A trace window's table: the frames of a trace index (all, or those a filter passed),
// parsed only for the rows being painted, a block at a time.
#pragma once

#include <QAbstractTableModel>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/record/trace_rows.h"
#include "core/signals/signal_databases.h"
#include "trace/frame_selection.h"
#include "trace/trace_index.h"

namespace tarvelo {

class TraceListModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit TraceListModel(trace::TraceIndex& index, QObject* parent = nullptr);

    // The index grew (or the selection changed): new rows are reported as inserted.
    void refresh();
    // Only these frames from now on; nothing: every frame.
    void setSelection(std::shared_ptr<const trace::FrameSelection> selection);
    const trace::FrameSelection* selection() const { return m_selection.get(); }

    // The frame a row shows (a signal's row: its frame).
    std::uint64_t frameOfRow(int row) const;
    // The row showing `frame`, or the row of the next frame shown after it.
    int rowOfFrame(std::uint64_t frame) const;

    // A frame's signals expanded in rows under its own (a double click): one row per
    // signal of its message, "Speed = 87.5 km/h". Toggles; false when the row's frame
    // has no message in the databases (nothing to expand). A new filter folds them all.
    bool toggleSignals(int row);
    bool isSignalRow(int row) const { return place(row).signal >= 0; }
    // Frame `frame` of the index, read through the cache; false when it cannot be read.
    bool frame(std::uint64_t frame, trace::TraceFrame& out) const;
    std::int64_t startNs() const { return m_startNs; }

    // The search hit to highlight (a frame number), or none.
    void setHighlight(std::optional<std::uint64_t> frame);
    // The last column, after the live list's and the date and time: the frame's message
    // and its signals ("Engine: Speed=87.5 km/h  Gear=3 (D)") from these databases.
    static constexpr int kColumnSignals = kTraceColumnCount;
    // The time from the frame before in milliseconds: the row before (of those shown),
    // or, per identifier, the frame before of the same identifier, format and channel
    // (looked for at most kDeltaReach frames back).
    static constexpr int kColumnDelta = kColumnSignals + 1;
    static constexpr std::uint64_t kDeltaReach = 1 << 20;
    void setDeltaPerIdentifier(bool perIdentifier);
    bool deltaPerIdentifier() const { return m_deltaPerId; }
    void setDatabases(const SignalDatabases* databases) { m_databases = databases; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    int countNow() const;
    // A row's place: the row it would have with nothing expanded, and which of its
    // frame's signals it shows (-1: the frame itself).
    struct Place {
        int listRow;
        int signal;
    };
    Place place(int row) const;
    std::uint64_t frameOfListRow(int listRow) const;
    const dbc::Message* messageOf(const trace::TraceFrame& frame) const;
    QString signalRowText(std::uint64_t frame, int signal) const;
    QString deltaText(int listRow, std::uint64_t frame, const trace::TraceFrame& f) const;

    trace::TraceIndex& m_index;
    std::shared_ptr<const trace::FrameSelection> m_selection;
    int m_rows = 0;  // frames listed
    // Frames whose signals are expanded, in frame order, and their signal rows in all.
    struct Expanded {
        std::uint64_t frame;
        int signalRows;
    };
    std::vector<Expanded> m_expanded;
    int m_signalRows = 0;
    std::int64_t m_startNs = 0;
    bool m_startKnown = false;
    std::optional<std::uint64_t> m_highlight;
    const SignalDatabases* m_databases = nullptr;
    bool m_deltaPerId = false;
    // A few blocks of parsed frames, the most recently used first.
    static constexpr std::uint64_t kBlock = 128;
    struct Block {
        std::uint64_t first = UINT64_MAX;
        std::vector<trace::TraceFrame> frames;
    };
    mutable std::array<Block, 8> m_cache;
};

}  // namespace tarvelo
