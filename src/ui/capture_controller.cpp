/*
 * Owns the live capture. It creates the capture with options read from the settings and starts it
 * at once when enabled. On demand it opens the session file in a trace window, and it reports on
 * the status bar when the capture cannot start or stops by itself. m_endSaid keeps that report to
 * one: a failed start sets it, so the periodic tick does not announce the failure again.
 */
#include "ui/capture_controller.h"

#include <QStatusBar>

#include "ui/message_box_sink.h"
#include "ui/status_line.h"
#include "ui/trace_window.h"
#include "ui/trace_windows_controller.h"
#include "ui/ui_text.h"

namespace tarvelo {

CaptureController::CaptureController(QStatusBar* statusBar, FrameFanout& fanout,
                                     SettingsFile& settings, TraceWindowsController& traces)
    : m_statusBar(statusBar),
      m_traces(traces),
      m_capture(std::make_unique<LiveCapture>(fanout, LiveCapture::optionsFrom(settings))) {
    std::string error;
    if (m_capture->options().on && !m_capture->start(error)) {
        showStatus(
            m_statusBar, [error] { return tr("实时捕获无法开始：%1").arg(utf8(error)); }, 15000);
        m_endSaid = true;
    }
}

CaptureController::~CaptureController() {
    finish();
}

void CaptureController::finish() {
    if (m_window) {
        m_window->close();
    }
    m_capture->stop();
}

TraceWindow* CaptureController::OnLiveCapture() {
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return m_window;
    }
    const std::string path = m_capture->sessionPath();
    if (path.empty()) {
        MessageBoxSink(m_statusBar->window())
            .showText(m_capture->options().on ? tr("没有实时捕获：会话文件无法创建")
                                              : tr("实时捕获已在设置中关闭（[CAPTURE] ON=0）"));
        return nullptr;
    }
    LiveCapture* capture = m_capture.get();
    // The trace window is given a callback that reports whether the capture is still running.
    m_window = m_traces.openTraceFile(QString::fromStdString(path),
                                      [capture] { return capture->running(); });
    if (m_window) {
        m_window->setWindowTitle(tr("实时捕获 - Tarvelo"));
    }
    return m_window;
}

void CaptureController::update() {
    m_capture->tidy();
    const Recorder::Status s = m_capture->status();
    // Only a stop that carries an error and has not yet been reported is announced. The error and
    // frame count are copied into the lambda, so the text does not depend on s.
    if (!s.recording && !s.error.empty() && !m_endSaid) {
        m_endSaid = true;
        showStatus(
            m_statusBar,
            [error = s.error, frames = s.frames] {
                return tr("实时捕获已停止：%1（此前捕获的 %2 帧已保存；总线照常运行）")
                    .arg(utf8(error))
                    .arg(frames);
            },
            30000);
    }
}

}  // namespace tarvelo
