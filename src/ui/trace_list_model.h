// A trace window's table: the frames of a trace index (all, or those a filter passed),
// parsed only for the rows being painted, a block at a time.
#pragma once

#include <QAbstractTableModel>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/signal_databases.h"
#include "core/trace_rows.h"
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

    std::uint64_t frameOfRow(int row) const;
    // The row showing `frame`, or the row of the next frame shown after it.
    int rowOfFrame(std::uint64_t frame) const;
    // Frame `frame` of the index, read through the cache; false when it cannot be read.
    bool frame(std::uint64_t frame, trace::TraceFrame& out) const;
    std::int64_t startNs() const { return m_startNs; }

    // The search hit to highlight (a frame number), or none.
    void setHighlight(std::optional<std::uint64_t> frame);
    // The last column, after the live list's and the date and time: the frame's message
    // and its signals ("Engine: Speed=87.5 km/h  Gear=3 (D)") from these databases.
    static constexpr int kColumnSignals = kTraceColumnCount;
    void setDatabases(const SignalDatabases* databases) { m_databases = databases; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    int countNow() const;

    trace::TraceIndex& m_index;
    std::shared_ptr<const trace::FrameSelection> m_selection;
    int m_rows = 0;
    std::int64_t m_startNs = 0;
    bool m_startKnown = false;
    std::optional<std::uint64_t> m_highlight;
    const SignalDatabases* m_databases = nullptr;
    // A few blocks of parsed frames, the most recently used first.
    static constexpr std::uint64_t kBlock = 128;
    struct Block {
        std::uint64_t first = UINT64_MAX;
        std::vector<trace::TraceFrame> frames;
    };
    mutable std::array<Block, 8> m_cache;
};

}  // namespace tarvelo
