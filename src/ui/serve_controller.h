// The main window's sharing of the channels with socketcand clients (--serve): the
// server and its status pane. The window assembles it and forwards to it.
#pragma once

#include <QCoreApplication>
#include <memory>
#include <string>

class QLabel;
class QStatusBar;
class QWidget;

namespace tarvelo {

class CTarveloView;
class SocketcandServer;
struct ServeOptions;

class ServeController {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::ServeController)

  public:
    // The pane goes into `statusBar`, owned by `window`, once serving starts.
    ServeController(QWidget* window, QStatusBar* statusBar, CTarveloView& view);
    ~ServeController();
    ServeController(const ServeController&) = delete;
    ServeController& operator=(const ServeController&) = delete;

    // Shares the channels with socketcand clients from now on; false with a one-line
    // `error` when it cannot listen.
    bool startServing(const ServeOptions& options, std::string& error);
    SocketcandServer* server() const { return m_server.get(); }
    // The 100 ms tick: the number of connected clients while serving.
    void updateServeStatus();
    QLabel* servePane() const { return m_servePane; }

  private:
    QWidget* m_window;
    QStatusBar* m_statusBar;
    CTarveloView& m_view;
    std::unique_ptr<SocketcandServer> m_server;
    QLabel* m_servePane = nullptr;
};

}  // namespace tarvelo
