// The main window's trace windows: "打开跟踪文件" and files dropped on the window each
// open a trace file in a window of its own; closing the main window closes them. The
// window assembles it and forwards to it.
#pragma once

#include <QString>
#include <functional>

#include "ui/trace_window.h"

class QMimeData;
class QWidget;

namespace tarvelo {

class TraceWindowsController {
  public:
    // Every trace window gets `services` and is owned by `window`.
    TraceWindowsController(QWidget* window, TraceWindow::Services services);

    // Asks for a trace file and opens it.
    void OnOpenTrace();
    // Opens `path` in a trace window; nothing (after a message) when it cannot. With
    // `growing`, a file still being written, followed while `growing()` says so.
    TraceWindow* openTraceFile(const QString& path, std::function<bool()> growing = {});
    // Each local file in `data` in a trace window.
    void openDroppedFiles(const QMimeData& data);
    // The windows stop their indexing and searches and close.
    void closeAll();

  private:
    QWidget* m_window;
    TraceWindow::Services m_services;
};

}  // namespace tarvelo
