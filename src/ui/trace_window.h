// A trace file in a window of its own: its frames in the live list's columns plus the
// date and time, a details pane, a filter, search, "go to", and export. The file is
// indexed in the background while the first rows already show; filtering, searching
// and exporting run in the background too, with their progress shown, and closing the
// window cancels whatever runs.
#pragma once

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/record/replay.h"
#include "trace/trace_index.h"
#include "ui/trace_plot.h"
#include "ui/trace_replay_bar.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace tarvelo {

namespace dbc {
struct Signal;
}
class SignalDatabases;
class SignalWindow;

class SaveFileChooser;
class TraceListModel;

class TraceWindow : public QWidget {
    Q_OBJECT

  public:
    // What a trace window needs of the program: the dialog for exports, the bus worker's
    // replay, and whether a channel can send now (device open, channel started).
    struct Services {
        std::function<SaveFileChooser&()> chooser;
        Replay* replay = nullptr;
        std::function<bool(int channel)> channelCanSend;
        // The details pane decodes the frame's signals when a database knows it.
        const SignalDatabases* databases = nullptr;
        // A file that is still being written (the live capture's session), its index
        // opened to follow it: whether it still grows. The window then shows new rows
        // as they come, at the bottom while "follow" is on, and its filter keeps up.
        std::function<bool()> growing;
    };
    // Starts indexing `index` at once.
    TraceWindow(std::unique_ptr<trace::TraceIndex> index, Services services,
                QWidget* parent = nullptr);
    ~TraceWindow() override;

    trace::TraceIndex& index() { return *m_index; }
    TraceListModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QLineEdit* filterEdit() const { return m_filterEdit; }
    QLabel* filterError() const { return m_filterError; }
    QLabel* countLabel() const { return m_countLabel; }
    QLabel* notesLabel() const { return m_notes; }
    QLineEdit* findIdEdit() const { return m_findId; }
    QLineEdit* findDataEdit() const { return m_findData; }
    QLineEdit* goToEdit() const { return m_goTo; }
    QPlainTextEdit* details() const { return m_details; }
    QProgressBar* progress() const { return m_progress; }
    // Only for a growing file: the table scrolls to new rows while this is checked.
    QCheckBox* followCheck() const { return m_follow; }
    // The interval column to the frame before of the same identifier, not the row before.
    QCheckBox* deltaPerIdCheck() const { return m_deltaPerId; }

    // Whether indexing, filtering, a search or an export is still running.
    bool busy() const;
    // For the figures: called after every tick with how long it took.
    void setTickObserver(std::function<void(std::int64_t ns)> observer) {
        m_tickObserver = std::move(observer);
    }

    void applyFilter();
    void findNext() { find(true); }
    void findPrevious() { find(false); }
    void goTo();
    void goToFirst();
    void goToLast();
    // Replay of the whole file (0), the rows shown (1) or the selected rows (2).
    QComboBox* replayWhat() const { return m_replayBar->what(); }
    QComboBox* replayChannel(int traceChannel) const { return m_replayBar->channel(traceChannel); }
    QComboBox* replaySpeed() const { return m_replayBar->speed(); }
    QCheckBox* replayLoop() const { return m_replayBar->loop(); }
    QLabel* replayStatus() const { return m_replayBar->status(); }
    void startReplay() { m_replayBar->start(); }
    void pauseReplay() { m_replayBar->pause(); }
    void stopReplay() { m_replayBar->stop(); }
    // Whether the replay running is this window's.
    bool replaying() const { return m_replayBar->replaying(); }

    // Writes the selected rows (or every row shown) to a trace file chosen by the user.
    void exportRows();
    // The same to `path`, in the format of its suffix.
    void exportRowsTo(const QString& path);
    // "导出信号...": the decoded signals of the selected rows (or of every row shown)
    // as CSV (time,message,<a column per signal of the loaded databases>).
    void exportSignals();
    void exportSignalsTo(const QString& path);
    // "绘制信号...": a plot window for this trace; each signal added there is read from
    // every row shown (as indexed so far), in the background.
    SignalWindow* openPlot();
    // Whether a signal's points are still being read.
    bool plotLoading() const { return m_plot && m_plot->loading(); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // One background task at a time besides the indexing: it runs `work` on a thread of
    // its own and then `done` here; a new task cancels the one before.
    struct Job {
        std::atomic<bool> cancel{false};
        std::atomic<bool> finished{false};
        std::atomic<std::uint64_t> progress{0};
        std::uint64_t total = 0;
        std::function<void()> done;
        std::jthread thread;
    };
    void startJob(std::uint64_t total, std::function<void(Job&)> work, std::function<void()> done);
    void stopJob();
    void onTick();
    void find(bool forward);
    void selectFrame(std::uint64_t frame);
    void showDetails();
    void updateCount();

    std::pair<std::uint64_t, std::uint64_t> rowSpan(bool selectedOnly) const;
    // The filter's selection as it stands, for a background task (none: every frame).
    std::shared_ptr<const trace::FrameSelection> selectionCopy() const;
    // What the replay bar sends: the whole file (0), the rows shown (1) or the selected
    // rows (2).
    std::optional<Replay::Source> replaySource(int what) const;

    std::unique_ptr<trace::TraceIndex> m_index;
    Services m_services;
    TraceReplayBar* m_replayBar = nullptr;
    std::jthread m_builder;
    std::unique_ptr<Job> m_job;
    // Made by the first openPlot(); its readers stop before the index goes.
    std::unique_ptr<TracePlot> m_plot;
    bool m_builtSeen = false;
    // The filter's selection, grown on every tick as frames are indexed.
    std::shared_ptr<trace::FrameSelection> m_liveSelection;
    trace::FrameFilter m_liveFilter;
    QCheckBox* m_follow = nullptr;
    std::function<void(std::int64_t)> m_tickObserver;
    QCheckBox* m_deltaPerId = nullptr;
    TraceListModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QLineEdit* m_filterEdit = nullptr;
    QLabel* m_filterError = nullptr;
    QLabel* m_countLabel = nullptr;
    QLineEdit* m_findId = nullptr;
    QLineEdit* m_findData = nullptr;
    QLineEdit* m_goTo = nullptr;
    QLabel* m_notes = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QProgressBar* m_progress = nullptr;
    QTimer m_tick;
};

}  // namespace tarvelo
