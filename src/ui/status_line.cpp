#include "ui/status_line.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStatusBar>

#include "ui/retranslate.h"

namespace tarvelo {

namespace {

// The message a status bar shows, kept beside it as its child.
class StatusLine final : public QObject {
  public:
    explicit StatusLine(QStatusBar* bar) : QObject(bar), m_bar(bar) {
        setObjectName(QStringLiteral("statusLine"));
        onLanguageChange(this, [this] { retranslate(); });
    }

    void show(std::function<QString()> text, int timeoutMs) {
        m_text = std::move(text);
        m_timeoutMs = timeoutMs;
        m_shown = m_text();
        m_since.start();
        m_bar->showMessage(m_shown, timeoutMs);
    }

  private:
    void retranslate() {
        if (!m_text || m_shown.isEmpty() || m_bar->currentMessage() != m_shown) {
            return;
        }
        const qint64 left = m_timeoutMs - m_since.elapsed();
        if (left <= 0) {
            return;
        }
        m_shown = m_text();
        m_bar->showMessage(m_shown, static_cast<int>(left));
    }

    QStatusBar* m_bar;
    std::function<QString()> m_text;
    QString m_shown;
    QElapsedTimer m_since;
    int m_timeoutMs = 0;
};

}  // namespace

void showStatus(QStatusBar* bar, std::function<QString()> text, int timeoutMs) {
    // Only this file names a child so.
    auto* line = static_cast<StatusLine*>(
        bar->findChild<QObject*>(QStringLiteral("statusLine"), Qt::FindDirectChildrenOnly));
    if (!line) {
        line = new StatusLine(bar);
    }
    line->show(std::move(text), timeoutMs);
}

}  // namespace tarvelo
