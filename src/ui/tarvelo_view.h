// The main window's client area: the frame log, the list that shows it, the bus
// worker that fills it, and the view's two ticks.
#pragma once

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>

#include "core/bus/bus_worker.h"
#include "core/bus/frame_log.h"
#include "core/bus/shared_state.h"
#include "core/record/replay.h"

namespace tarvelo {

class CMainFrame;
class FrameListModel;
class FrameListView;

class CTarveloView : public QWidget {
    Q_OBJECT

  public:
    CTarveloView(CMainFrame* frame, Beeper& beeper, const TickClock& clock);
    // The worker is stopped and joined (its member is destroyed first) before the
    // frame log it writes.
    ~CTarveloView() override;

    // Runs once, when the view is first shown: panel defaults, list set-up, timers,
    // counters, and the bus worker.
    void OnInitialUpdate();
    bool initialised() const { return m_initialised; }

    // Stops and joins the bus worker (the window is closing).
    void stopWorker() { m_worker.stop(); }
    const BusWorker& worker() const { return m_worker; }

    void OnClear();
    void OnPause();
    void OnStartCan1() { startCan(0); }
    void OnStartCan2() { startCan(1); }
    void OnResetCan1() { resetCan(0); }
    void OnResetCan2() { resetCan(1); }
    void OnSendCan1() { sendCan(0); }
    void OnSendCan2() { sendCan(1); }
    void OnStopCan1();
    void OnStopCan2();
    // Timer 1 (100 ms): the count panes, then the display tick. Timer 0 (1000 ms):
    // the bus load.
    void OnViewTimer(int timerId);
    void showFrameDetails();
    void showPopupMenu(const QPoint& globalPos);

    FrameLog& rows() { return m_rows; }
    FrameFanout& fanout() { return m_fanout; }
    TransmitListJobs& listJobs() { return m_listJobs; }
    Replay& replay() { return m_replay; }
    RemoteSends& remoteSends() { return m_remoteSends; }
    FrameListView* list() const { return m_list; }
    FrameListModel* model() const { return m_model; }

  signals:
    // "清屏" was done: views beside the list clear too.
    void cleared();

  public:
    // The device index chosen when the device was opened; the worker reads it.
    std::atomic<std::int32_t> m_deviceIndex{0};

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void onEnter();
    void startCan(int channel);
    void resetCan(int channel);
    void sendCan(int channel);

    CMainFrame* m_frame;
    FrameLog m_rows{g_logRowCount};
    FrameListModel* m_model;
    FrameListView* m_list;
    QTimer m_loadTimer;     // timer 0
    QTimer m_displayTimer;  // timer 1
    bool m_initialised = false;
    FrameFanout m_fanout;
    TransmitListJobs m_listJobs;
    Replay m_replay;
    RemoteSends m_remoteSends;
    BusWorker m_worker;  // after what it uses: destroyed, and so joined, first
};

}  // namespace tarvelo
