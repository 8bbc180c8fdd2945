// A procedure's messages as modal message boxes captioned "Tarvelo", owned by the
// window that raised them.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

#include "core/text/message_sink.h"

class QWidget;

namespace tarvelo {

class MessageBoxSink final : public MessageSink {
  public:
    explicit MessageBoxSink(QWidget* owner, QMessageBox::Icon icon = QMessageBox::NoIcon)
        : m_owner(owner), m_icon(icon) {}
    void show(std::string_view message) override;
    // A text the window wrote itself, already in its language.
    void showText(const QString& message);
    void explain(std::string_view reason) override;

    // Widget tests take the messages here instead of a modal box: the owner and the
    // text. An empty function restores the boxes.
    using Interceptor = std::function<void(QWidget* owner, const QString& text)>;
    static void setInterceptor(Interceptor interceptor);

  private:
    QWidget* m_owner;
    QMessageBox::Icon m_icon;
};

}  // namespace tarvelo
