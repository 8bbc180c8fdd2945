// The status bar's nine panes: message, R1, T1, R2, T2, C1, C2, Scroll Lock and the
// elapsed time.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <array>

class QLabel;
class QStatusBar;

namespace tarvelo {

// The property of the status bar that holds its message pane (a QLabel), for whoever
// writes messages on the bar (showStatus).
inline constexpr const char* kMessagePaneProperty = "tarveloMessagePane";

// Writes `text` in a bar's message pane: a new message takes away the pane's tooltip,
// which spoke of the one before (a tooltip for this one is set after it).
void writeMessage(QLabel* pane, const QString& text);

enum StatusPane : int {
    kPaneMessage = 0,
    kPaneR1,
    kPaneT1,
    kPaneR2,
    kPaneT2,
    kPaneC1,
    kPaneC2,
    kPaneScrollLock,
    kPaneElapsed,
    kPaneCount
};

class StatusPanes {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::StatusPanes)

  public:
    // Creates the panes in `bar` with their initial texts and widths.
    explicit StatusPanes(QStatusBar* bar);

    // The message pane through writeMessage.
    void setText(StatusPane pane, const QString& text);
    QString text(StatusPane pane) const;
    // True when the message is longer than its pane shows (it then ends in "…", and
    // hovering shows it whole).
    bool messageElided() const;
    QLabel* label(StatusPane pane) const { return m_labels[pane]; }
    void setToolTip(StatusPane pane, const QString& text);

    // The message pane's text when nothing is highlighted.
    static QString idleMessage();

  private:
    std::array<QLabel*, kPaneCount> m_labels{};
};

}  // namespace tarvelo
