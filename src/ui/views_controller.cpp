/*
 * Builds the four bottom docks, each wrapping a view that the main view feeds, and ties each dock
 * to a View command and a SHOW setting. The transmit list's dock is created first and docked at
 * the bottom; the other three are tabbed behind it. Each view is also cleared whenever the main
 * view emits cleared. The window's visibility decides whether dock changes are written back to the
 * settings.
 */
#include "ui/views_controller.h"

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <string>

#include "core/settings/settings_file.h"
#include "ui/command_ids.h"
#include "ui/id_view.h"
#include "ui/retranslate.h"
#include "ui/signal_window.h"
#include "ui/tarvelo_view.h"
#include "ui/transmit_list_window.h"

namespace tarvelo {

namespace {
constexpr const char* kContext = "tarvelo::ViewsController";
}

// Order matters: followCommand tabifies the later docks onto m_listDock, so the transmit list must
// exist before the others are created.
ViewsController::ViewsController(Parts parts) : m_parts(std::move(parts)) {
    createTransmitList();
    createIdView();
    createStatisticsView();
    createSignalWindow();
}

// Each view was handed to its dock with setWidget, so deleting a dock also deletes its view.
ViewsController::~ViewsController() {
    delete m_listDock;
    delete m_idDock;
    delete m_statsDock;
    delete m_signalDock;
}

// The object name is what QMainWindow uses to tell docks apart when saving and restoring its
// layout.
QDockWidget* ViewsController::newDock(const char* title, const char* name) {
    auto* dock = new QDockWidget(m_parts.window);
    bindText(dock, "windowTitle", kContext, title);
    dock->setObjectName(QLatin1String(name));
    return dock;
}

void ViewsController::createTransmitList() {
    m_listDock = newDock(QT_TR_NOOP("发送列表"), "transmitListDock");
    m_listWindow = new TransmitListWindow(m_parts.view->listJobs(), *m_parts.settings,
                                          m_parts.chooser, m_parts.window, m_listDock);
    m_listWindow->setDatabases(m_parts.databases);
    m_listDock->setWidget(m_listWindow);
    m_parts.window->addDockWidget(Qt::BottomDockWidgetArea, m_listDock);
    // followCommand gives only the other docks a triggered handler, so the list dock gets its own
    // plain show/hide connection here, without raise().
    QObject::connect(m_parts.action(kCmdTransmitList), &QAction::triggered, m_listDock,
                     &QWidget::setVisible);
    followCommand(m_listDock, kCmdTransmitList, "TRANSMIT LIST WINDOW");
}

void ViewsController::createIdView() {
    m_idDock = newDock(QT_TR_NOOP("按ID查看"), "idViewDock");
    m_idView = new IdView(m_parts.view->fanout(), m_idDock);
    m_idView->setDatabases(m_parts.databases);
    m_idDock->setWidget(m_idView);
    QObject::connect(m_parts.view, &CTarveloView::cleared, m_idView, &IdView::clear);
    followCommand(m_idDock, kCmdIdView, "ID VIEW WINDOW");
}

void ViewsController::createStatisticsView() {
    m_statsDock = newDock(QT_TR_NOOP("总线统计"), "statisticsDock");
    m_statsView = new StatisticsView(m_parts.view->fanout(), m_parts.statistics, m_statsDock);
    m_statsDock->setWidget(m_statsView);
    QObject::connect(m_parts.view, &CTarveloView::cleared, m_statsView, &StatisticsView::clear);
    followCommand(m_statsDock, kCmdStatistics, "STATISTICS WINDOW");
}

void ViewsController::createSignalWindow() {
    m_signalDock = newDock(QT_TR_NOOP("信号与曲线"), "signalDock");
    // Unlike the other views, this one takes the databases by reference, so m_parts.databases must
    // be non-null here.
    m_signalWindow = new SignalWindow(&m_parts.view->fanout(), *m_parts.databases, m_signalDock);
    m_signalDock->setWidget(m_signalWindow);
    QObject::connect(m_parts.view, &CTarveloView::cleared, m_signalWindow, &SignalWindow::clear);
    followCommand(m_signalDock, kCmdSignals, "SIGNAL WINDOW");
}

void ViewsController::followCommand(QDockWidget* dock, int command, const char* section) {
    QAction* toggle = m_parts.action(command);
    // The list dock was already added in createTransmitList and is the tab group's anchor, so it
    // is not tabified onto itself.
    if (dock != m_listDock) {
        // Tabbed behind the transmit list; showing one brings it to the front.
        m_parts.window->addDockWidget(Qt::BottomDockWidgetArea, dock);
        m_parts.window->tabifyDockWidget(m_listDock, dock);
        QObject::connect(toggle, &QAction::triggered, dock, [dock](bool on) {
            dock->setVisible(on);
            if (on) {
                dock->raise();
            }
        });
    }
    // A missing key reads as 0, so on first run every dock starts hidden.
    const bool shown = m_parts.settings->ReadInt(section, "SHOW", 0) != 0;
    dock->setVisible(shown);
    toggle->setChecked(shown);
    // The section name is copied so the lambda owns its key and does not hold the caller's
    // pointer.
    const std::string key(section);
    QMainWindow* window = m_parts.window;
    SettingsFile* settings = m_parts.settings;
    QObject::connect(
        dock, &QDockWidget::visibilityChanged, window, [window, settings, dock, toggle, key](bool) {
            // Hidden behind a tab is still open; only closing it unchecks
            // the command.
            const bool open = !dock->isHidden();
            toggle->setChecked(open);
            // Writes happen only while the window is shown and the state differs. For example, a
            // user closing a dock stored as 1 writes 0, while docks hidden as the window closes
            // leave the setting unchanged.
            if (window->isVisible() && open != (settings->ReadInt(key, "SHOW", 0) != 0)) {
                settings->WriteInt(key, "SHOW", open ? 1 : 0);
            }
        });
}

}  // namespace tarvelo
