// The main window's live capture: the session runs from the window's start to its
// close (every frame the channels carry meanwhile is in it, whatever the list shows);
// "实时捕获" opens it in a trace window that follows it. The window assembles it and
// forwards to it.
#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <memory>

#include "core/record/live_capture.h"

class QStatusBar;
class QWidget;

namespace tarvelo {

class SettingsFile;
class TraceWindow;
class TraceWindowsController;

class CaptureController {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::CaptureController)

  public:
    // Starts the session now unless [CAPTURE] ON=0; says in `statusBar` when it cannot.
    CaptureController(QStatusBar* statusBar, FrameFanout& fanout, SettingsFile& settings,
                      TraceWindowsController& traces);
    ~CaptureController();
    CaptureController(const CaptureController&) = delete;
    CaptureController& operator=(const CaptureController&) = delete;

    LiveCapture& capture() { return *m_capture; }
    // "实时捕获": the session in a window that follows it; the one already open comes to
    // the front. Nothing (after a message) when there is no session.
    TraceWindow* OnLiveCapture();
    // The 1000 ms tick: older sessions removed as this one grows; a session that ended
    // by itself (its size, a full disk) is said once.
    void update();
    // The window closes: the session file is completed.
    void finish();

  private:
    QStatusBar* m_statusBar;
    TraceWindowsController& m_traces;
    std::unique_ptr<LiveCapture> m_capture;
    QPointer<TraceWindow> m_window;
    bool m_endSaid = false;
};

}  // namespace tarvelo
