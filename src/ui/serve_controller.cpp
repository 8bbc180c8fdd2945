/*
 * Runs a socketcand server on the view's fanout() and remoteSends(), and shows its state in a
 * status bar pane. startServing creates the pane on the first successful start, and
 * updateServeStatus, called periodically, does nothing until both server and pane exist.
 */
#include "ui/serve_controller.h"

#include <QLabel>
#include <QStatusBar>
#include <QWidget>

#include "core/serve/socketcand_server.h"
#include "ui/tarvelo_view.h"

namespace tarvelo {

ServeController::ServeController(QWidget* window, QStatusBar* statusBar, CTarveloView& view)
    : m_window(window), m_statusBar(statusBar), m_view(view) {}

ServeController::~ServeController() = default;

bool ServeController::startServing(const ServeOptions& options, std::string& error) {
    auto server = std::make_unique<SocketcandServer>(m_view.fanout(), m_view.remoteSends());
    if (!server->start(options, error)) {
        return false;
    }
    // A failed start leaves m_server as it was; a successful one replaces and destroys any earlier
    // server.
    m_server = std::move(server);
    if (!m_servePane) {
        m_servePane = new QLabel(m_window);
        m_servePane->setObjectName(QStringLiteral("servePane"));
        m_servePane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_statusBar->addPermanentWidget(m_servePane);
    }
    updateServeStatus();
    return true;
}

void ServeController::updateServeStatus() {
    if (!m_server || !m_servePane) {
        return;
    }
    const SocketcandServer::Status s = m_server->status();
    QString text = tr("共享：%1个客户端").arg(s.clients);
    if (s.framesLost > 0) {
        text += tr("，慢客户端丢失%1帧").arg(s.framesLost);
    }
    if (s.fdFramesNotServed > 0) {
        text += tr("，%1个CAN FD帧未共享（协议只传经典帧）").arg(s.fdFramesNotServed);
    }
    // Text and tooltip are set only when they differ, so the periodic tick leaves an unchanged
    // pane alone.
    if (m_servePane->text() != text) {
        m_servePane->setText(text);
    }
    const QString where = QString::fromStdString(m_server->listeningOn());
    const QString tip =
        m_server->sendingAllowed()
            ? tr("socketcand 服务在 %1：can0 = CAN1，can1 = CAN2；客户端可以发送帧").arg(where)
            : tr("socketcand 服务在 %1：can0 = CAN1，can1 = CAN2；客户端只能接收"
                 "（--serve-allow-send 允许发送）")
                  .arg(where);
    if (m_servePane->toolTip() != tip) {
        m_servePane->setToolTip(tip);
    }
}

}  // namespace tarvelo
