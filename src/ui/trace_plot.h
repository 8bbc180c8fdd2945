// A trace window's signal plot: a signal window of its own in which each signal added
// is read from the trace's rows shown, on a thread of its own, and drawn as its points
// arrive. The trace window owns it and ticks it.
#pragma once

#include <QCoreApplication>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/decimate.h"
#include "trace/trace_index.h"

class QWidget;

namespace tarvelo {

namespace dbc {
struct Signal;
}
class SignalDatabases;
class SignalWindow;

class TracePlot {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::TracePlot)

  public:
    struct Parts {
        trace::TraceIndex* index = nullptr;
        const SignalDatabases* databases = nullptr;
        QWidget* window = nullptr;  // the trace window: the plot's owner, and its title
        // The filter's selection as it stands (none: every frame).
        std::function<std::shared_ptr<const trace::FrameSelection>()> selection;
        // The time the rows count from.
        std::function<std::int64_t()> startNs;
    };
    explicit TracePlot(Parts parts);
    // The readers stop before the index they read goes.
    ~TracePlot();
    TracePlot(const TracePlot&) = delete;
    TracePlot& operator=(const TracePlot&) = delete;

    // Shows the plot window, made at the first call.
    SignalWindow* open();
    // Whether a signal's points are still being read.
    bool loading() const { return !m_loads.empty(); }
    // The trace window's tick: the points read so far, and the progress in the title.
    void refresh();

  private:
    // A signal's points read from the index on a thread of its own. The reader appends
    // to `points` under `mutex` and counts the frames it has read in `read`; the tick
    // shows the points so far and the progress, and takes them all once `finished`.
    struct Load {
        int channel = 0;
        const dbc::Signal* signal = nullptr;  // which item it is for, however they move
        std::mutex mutex;
        std::vector<analysis::PlotPoint> points;  // guarded by mutex until finished
        std::atomic<std::uint64_t> read{0};
        std::uint64_t total = 0;
        std::size_t shown = 0;  // UI thread: points handed to the plot so far
        std::atomic<bool> finished{false};
        std::jthread thread;  // last: joined first
    };
    void load(std::size_t item);
    QString title() const;

    Parts m_parts;
    SignalWindow* m_window = nullptr;  // a child of the trace window
    std::vector<std::unique_ptr<Load>> m_loads;
};

}  // namespace tarvelo
