// The per-identifier view: one row per (channel, identifier, format) of the live
// traffic, fed by the bus worker's fan-out (every frame read or sent, also while the
// list's display is paused), with a filter, changed bytes highlighted and fading,
// identifiers gone quiet dimmed, sorting that holds still while values change, copy
// and details. The aggregation runs in the view's 100 ms tick, over at most one ring
// of frames.
#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/frame_clock.h"
#include "analysis/id_table.h"
#include "core/bus/frame_fanout.h"
#include "core/signals/signal_databases.h"
#include "trace/frame_filter.h"
#include "ui/id_view_model.h"

class QLabel;
class QLineEdit;
class QTreeView;

namespace tarvelo {

class IdView : public QWidget {
    Q_OBJECT

  public:
    // Subscribes to `fanout`, which must outlive the view.
    explicit IdView(FrameFanout& fanout, QWidget* parent = nullptr);
    ~IdView() override;

    IdViewModel* model() const { return m_model; }
    QTreeView* table() const { return m_table; }
    QLineEdit* filterEdit() const { return m_filterEdit; }
    QLabel* filterError() const { return m_filterError; }
    QLabel* statusLabel() const { return m_status; }

    // The 100 ms tick: takes the frames waiting, sums them up, refreshes the rows.
    // `nowNs` is the wall clock unless a test gives its own.
    void tick(std::optional<std::int64_t> nowNs = std::nullopt);
    // "清屏": every row goes.
    void clear();
    void applyFilter();
    // Ctrl+C: the selected rows as tab-separated text.
    void copySelection();
    // The details dialog of an identifier's row (a signal's row: its message's).
    void showDetails(int row);
    void setDatabases(const SignalDatabases* databases);
    // Frames the view's ring had no room for (the view fell behind).
    std::uint64_t framesLost() const { return m_ring->dropped(); }

  private:
    FrameFanout& m_fanout;
    std::shared_ptr<TraceRing> m_ring;
    std::vector<trace::TraceFrame> m_batch;
    // Every identifier seen, whatever the filter: a filter hides rows, it never resets
    // their counts or cycle times.
    analysis::IdTable m_ids;
    analysis::FrameClock m_frameClock;        // rows age on the frames' own clock
    std::vector<analysis::IdRow> m_all;       // the table as of this tick
    std::vector<analysis::IdRow> m_snapshot;  // the rows shown
    trace::FrameFilter m_filter;
    // Under a filter: the rows shown, in the order they came to be shown (a row whose
    // frame passed the filter once stays), so that rows are only ever appended.
    std::vector<std::uint64_t> m_shownOrder;
    std::unordered_set<std::uint64_t> m_shown;
    void showRowOf(const trace::TraceFrame& frame);
    void fitMessageColumn();
    static constexpr const char* kWidthsKey = "ID VIEW";
    const SignalDatabases* m_databases = nullptr;
    std::uint64_t m_fittedGeneration = 0;
    IdViewModel* m_model = nullptr;
    QTreeView* m_table = nullptr;
    QLineEdit* m_filterEdit = nullptr;
    QLabel* m_filterError = nullptr;
    QLabel* m_status = nullptr;
    QTimer m_timer;
};

}  // namespace tarvelo
