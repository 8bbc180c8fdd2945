#include "ui/status_line.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QStatusBar>
#include <QTimer>

#include "ui/retranslate.h"
#include "ui/status_panes.h"

namespace tarvelo {

namespace {

// The message a status bar shows, kept beside it as its child. A bar with panes shows
// it in its message pane (a bar's own message would hide the counters meanwhile), and
// the pane says "ready" again when the time is up, unless something else was written.
class StatusLine final : public QObject {
  public:
    explicit StatusLine(QStatusBar* bar)
        : QObject(bar),
          m_bar(bar),
          m_pane(qobject_cast<QLabel*>(bar->property(kMessagePaneProperty).value<QObject*>())) {
        setObjectName(QStringLiteral("statusLine"));
        onLanguageChange(this, [this] { retranslate(); });
        m_restore.setSingleShot(true);
        connect(&m_restore, &QTimer::timeout, this, [this] {
            if (m_pane && m_pane->text() == m_shown) {
                writeMessage(m_pane, StatusPanes::idleMessage());
            }
        });
    }

    void show(std::function<QString()> text, int timeoutMs) {
        m_text = std::move(text);
        m_timeoutMs = timeoutMs;
        m_since.start();
        write(m_text(), timeoutMs);
    }

  private:
    QString current() const { return m_pane ? m_pane->text() : m_bar->currentMessage(); }
    void write(const QString& text, int timeoutMs) {
        m_shown = text;
        if (m_pane) {
            writeMessage(m_pane, text);
            m_restore.start(timeoutMs);
        } else {
            m_bar->showMessage(text, timeoutMs);
        }
    }
    void retranslate() {
        if (!m_text || m_shown.isEmpty() || current() != m_shown) {
            return;
        }
        const qint64 left = m_timeoutMs - m_since.elapsed();
        if (left <= 0) {
            return;
        }
        write(m_text(), static_cast<int>(left));
    }

    QStatusBar* m_bar;
    QLabel* m_pane;
    QTimer m_restore;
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
