/*
 * Opens trace files into windows of their own: a path from the open dialog, each local file
 * dropped, or a path given with a growth callback. Every window gets a copy of the shared services
 * and is parented to the main window, which is how closeAll later finds them.
 */
#include "ui/trace_windows_controller.h"

#include <QMimeData>
#include <QUrl>

#include "ui/desktop_launcher.h"
#include "ui/message_box_sink.h"

namespace tarvelo {

TraceWindowsController::TraceWindowsController(QWidget* window, TraceWindow::Services services)
    : m_window(window), m_services(std::move(services)) {}

void TraceWindowsController::OnOpenTrace() {
    if (const auto path = m_services.chooser().chooseTraceToOpen(m_window)) {
        openTraceFile(*path);
    }
}

// A non-empty `growing` selects openFollowing, otherwise open; on failure the message is shown and
// null returned.
TraceWindow* TraceWindowsController::openTraceFile(const QString& path,
                                                   std::function<bool()> growing) {
    std::string error;
    auto index = growing ? trace::TraceIndex::openFollowing(path.toStdString(), std::nullopt, error)
                         : trace::TraceIndex::open(path.toStdString(), std::nullopt, error);
    if (!index) {
        MessageBoxSink(m_window).show(error);
        return nullptr;
    }
    // The copy keeps the controller's own services unchanged while this window gets its own
    // `growing`.
    TraceWindow::Services services = m_services;
    services.growing = std::move(growing);
    // The main window owns the new window through Qt parenting; nothing here deletes it.
    auto* window = new TraceWindow(std::move(index), std::move(services), m_window);
    window->show();
    return window;
}

void TraceWindowsController::openDroppedFiles(const QMimeData& data) {
    // Non-local URLs are skipped; a file that fails shows its message and the rest still open.
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) {
            openTraceFile(url.toLocalFile());
        }
    }
}

void TraceWindowsController::closeAll() {
    // findChildren searches recursively, so every TraceWindow descendant is closed.
    for (TraceWindow* w : m_window->findChildren<TraceWindow*>()) {
        w->close();
    }
}

}  // namespace tarvelo
