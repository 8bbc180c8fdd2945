// The main window's docks at the bottom, tabbed together: the transmit list, the
// per-identifier view, the bus statistics and the signals. Each is shown and hidden by
// its View command and remembered in Tarvelo.ini. The window assembles it.
#pragma once

#include <QCoreApplication>
#include <functional>

#include "ui/statistics_view.h"

class QAction;
class QDockWidget;
class QMainWindow;

namespace tarvelo {

class CTarveloView;
class IdView;
class SaveFileChooser;
class SettingsFile;
class SignalDatabases;
class SignalWindow;
class TransmitListWindow;

class ViewsController {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::ViewsController)

  public:
    struct Parts {
        QMainWindow* window = nullptr;  // holds the docks
        SettingsFile* settings = nullptr;
        CTarveloView* view = nullptr;  // its fan-out feeds the views; clearing it clears them
        SignalDatabases* databases = nullptr;
        std::function<QAction*(int)> action;
        std::function<SaveFileChooser&()> chooser;
        StatisticsView::Sources statistics;
    };
    explicit ViewsController(Parts parts);
    // The docks go first: the transmit list takes its jobs off the view's worker, and
    // the other views leave the view's fan-out.
    ~ViewsController();
    ViewsController(const ViewsController&) = delete;
    ViewsController& operator=(const ViewsController&) = delete;

    TransmitListWindow* transmitList() const { return m_listWindow; }
    QDockWidget* transmitListDock() const { return m_listDock; }
    IdView* idView() const { return m_idView; }
    QDockWidget* idViewDock() const { return m_idDock; }
    StatisticsView* statisticsView() const { return m_statsView; }
    QDockWidget* statisticsDock() const { return m_statsDock; }
    SignalWindow* signalWindow() const { return m_signalWindow; }
    QDockWidget* signalDock() const { return m_signalDock; }

  private:
    QDockWidget* newDock(const char* title, const char* name);
    void createTransmitList();
    void createIdView();
    void createStatisticsView();
    void createSignalWindow();
    // Shows `dock` by the stored [`section`] SHOW, and keeps `command` checked while
    // the dock is open; the setting follows what the user does.
    void followCommand(QDockWidget* dock, int command, const char* section);

    Parts m_parts;
    QDockWidget* m_listDock = nullptr;
    TransmitListWindow* m_listWindow = nullptr;
    QDockWidget* m_idDock = nullptr;
    IdView* m_idView = nullptr;
    QDockWidget* m_statsDock = nullptr;
    StatisticsView* m_statsView = nullptr;
    QDockWidget* m_signalDock = nullptr;
    SignalWindow* m_signalWindow = nullptr;
};

}  // namespace tarvelo
