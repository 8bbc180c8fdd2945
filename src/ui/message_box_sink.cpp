#include "ui/message_box_sink.h"

#include <QMessageBox>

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

void MessageBoxSink::show(std::string_view message) {
    const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    if (interceptor()) {
        interceptor()(m_owner, text);
        return;
    }
    QMessageBox box(m_icon, QStringLiteral("Tarvelo"), text, QMessageBox::Ok, m_owner);
    box.exec();
}

}  // namespace tarvelo
