// "信号与曲线": the watched signals (added by name from the loaded databases) with their
// live value, lowest and highest, and a plot of those ticked, scrolling over the last
// seconds while live; paused, it holds still and can be zoomed and dragged; a cursor
// line reads every plotted signal's value at the time under the mouse. Fed by the bus
// worker's fan-out in a 100 ms tick, also while the list's display is paused.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/bus/frame_fanout.h"
#include "core/signals/signal_watch.h"

class QCheckBox;
class QComboBox;
class QCPAxis;
class QCPItemStraightLine;
class QCustomPlot;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tarvelo {

class SignalWindow : public QWidget {
    Q_OBJECT

  public:
    // How much of the newest history the live plot shows.
    static constexpr double kLiveSeconds = 10.0;

    // Live: fed by `fanout`. Without one (a trace window's plot), each added signal's
    // points come from setPoints() and the plot can always be zoomed and dragged.
    SignalWindow(FrameFanout* fanout, const SignalDatabases& databases, QWidget* parent = nullptr);
    ~SignalWindow() override;

    SignalWatch& watch() { return m_watch; }
    QComboBox* picker() const { return m_picker; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* pauseButton() const { return m_pause; }
    // Each plotted signal on a value axis of its own (else one shared axis).
    QCheckBox* separateAxes() const { return m_separate; }
    QTableWidget* table() const { return m_table; }
    QCustomPlot* plot() const { return m_plot; }
    QLabel* cursorLabel() const { return m_cursor; }

    // Adds what the picker says; a one-line reason in the label when it cannot.
    void addChosen();
    // The tick: takes the frames waiting, refreshes the table and the plot.
    void tick();
    void clear();
    // The values at `seconds` (since the watch started), as the cursor shows them.
    QString valuesAt(double seconds) const;
    // Trace mode: called with the index of each signal added, for its points.
    void setAddedHandler(std::function<void(std::size_t index)> handler) {
        m_added = std::move(handler);
    }
    // Trace mode: the signal's whole history; the plot then shows all there is.
    void setPoints(std::size_t index, std::vector<analysis::PlotPoint> points);
    bool live() const { return m_ring != nullptr; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refreshChoices();
    void refreshTable();
    void refreshPlot();

    FrameFanout* m_fanout;
    std::function<void(std::size_t)> m_added;
    const SignalDatabases& m_databases;
    std::shared_ptr<TraceRing> m_ring;
    std::vector<trace::TraceFrame> m_batch;
    SignalWatch m_watch;
    std::uint64_t m_generation = ~std::uint64_t{0};
    QComboBox* m_picker = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_pause = nullptr;
    QCheckBox* m_separate = nullptr;
    std::vector<QCPAxis*> m_axes;  // the value axes of their own, by graph
    bool m_fitValues = false;      // fit the value axes at the next redraw
    QTableWidget* m_table = nullptr;
    QCustomPlot* m_plot = nullptr;
    QCPItemStraightLine* m_cursorLine = nullptr;
    QLabel* m_cursor = nullptr;
    QLabel* m_note = nullptr;
    std::vector<analysis::PlotPoint> m_shown;
    QTimer m_timer;
};

}  // namespace tarvelo
