#include "ui/message_box_sink.h"

#include <QMessageBox>
#include <cstdio>

#include "ui/main_frame.h"
#include "ui/status_panes.h"

namespace tarvelo {

namespace {

MessageBoxSink::Interceptor& interceptor() {
    static MessageBoxSink::Interceptor instance;
    return instance;
}

}  // namespace

void MessageBoxSink::setInterceptor(Interceptor i) {
    interceptor() = std::move(i);
}

// On standard error for whoever started the program from a terminal, and in the
// status bar's message pane of the main window for whoever did not.
void MessageBoxSink::explain(std::string_view reason) {
    std::fprintf(stderr, "tarvelo: %.*s\n", static_cast<int>(reason.size()), reason.data());
    for (QWidget* w = m_owner; w; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<CMainFrame*>(w)) {
            frame->statusPanes().setText(
                kPaneMessage,
                QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())));
            break;
        }
    }
}

void MessageBoxSink::show(std::string_view message) {
    showText(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

void MessageBoxSink::showText(const QString& text) {
    if (interceptor()) {
        interceptor()(m_owner, text);
        return;
    }
    QMessageBox box(m_icon, QStringLiteral("Tarvelo"), text, QMessageBox::Ok, m_owner);
    box.exec();
}

}  // namespace tarvelo
