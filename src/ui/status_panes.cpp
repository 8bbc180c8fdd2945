#include "ui/status_panes.h"

#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QToolTip>
#include <algorithm>
#include <memory>

#include "core/text/status_texts.h"
#include "ui/retranslate.h"
#include "ui/ui_text.h"

namespace tarvelo {

namespace {

struct PaneSpec {
    const char* initialText;
    int width;  // fixed width in pixels; 0 stretches
    bool bordered;
    const char* widestText;  // what the pane must show unclipped
};

constexpr std::array<PaneSpec, kPaneCount> kPanes{{
    {QT_TRANSLATE_NOOP("tarvelo::StatusPanes", "就绪"), 0, false, ""},
    {"R1:0", 53, true, "R1:-2147483648"},
    {"T1:0", 53, true, "T1:-2147483648"},
    {"R2:0", 53, true, "R2:-2147483648"},
    {"T2:0", 53, true, "T2:-2147483648"},
    {"C1:0.0%", 47, true, "C1:100.0%"},
    {"C2:0.0%", 47, true, "C2:100.0%"},
    {"", 0, false, ""},  // Scroll Lock: "滚动" only while it is on
    {"00时00分00秒", 125, true, "000时00分00秒"},
}};

constexpr int kPanePadding = 8;

constexpr int kScrollLockMinWidth = 18;

constexpr int kMessageMostChars = 40;

// The message pane: a text longer than the pane ends in "…" and shows whole in a
// tooltip (unless the pane was given a tooltip of its own for this text).
class MessageLabel final : public QLabel {
  public:
    using QLabel::QLabel;
    // Room for a usual message whole, never so much that a long one widens the window.
    QSize minimumSizeHint() const override {
        const int most = fontMetrics().horizontalAdvance(QLatin1Char('x')) * kMessageMostChars;
        return {std::min(QLabel::minimumSizeHint().width(), most),
                QLabel::minimumSizeHint().height()};
    }
    bool elided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect r = contentsRect();
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
            if (elided()) {
                QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
            } else {
                QToolTip::hideText();
            }
            return true;
        }
        return QLabel::event(e);
    }
};

}  // namespace

StatusPanes::StatusPanes(QStatusBar* bar) {
    // The panes draw their own frames; the bar's per-item frame would double them.
    bar->setStyleSheet("QStatusBar::item { border: none; }");
    for (int i = 0; i < kPaneCount; ++i) {
        const PaneSpec& pane = kPanes[i];
        const QString initial = i == kPaneElapsed ? utf8(elapsedText(0)) : tr(pane.initialText);
        QLabel* label =
            i == kPaneMessage ? new MessageLabel(initial, bar) : new QLabel(initial, bar);
        label->setObjectName(QStringLiteral("pane%1").arg(i));
        if (pane.bordered) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        }
        if (pane.width > 0) {
            // The widths are those of the classic desktop font; a larger font widens
            // the pane instead of clipping its text.
            const int needed =
                label->fontMetrics().horizontalAdvance(QString::fromUtf8(pane.widestText)) +
                kPanePadding;
            label->setFixedWidth(std::max(pane.width, needed));
        } else {
            label->setMinimumWidth(i == kPaneScrollLock ? kScrollLockMinWidth : 0);
        }
        bar->addWidget(label, pane.width > 0 ? 0 : 1);
        m_labels[i] = label;
        if (i == kPaneMessage) {
            bar->setProperty(kMessagePaneProperty, QVariant::fromValue<QObject*>(label));
            // "Ready" follows the language; any other message stays until replaced.
            auto lastIdle = std::make_shared<QString>(label->text());
            onLanguageChange(label, [label, lastIdle] {
                if (label->text() == *lastIdle) {
                    label->setText(idleMessage());
                }
                *lastIdle = idleMessage();
            });
        }
    }
}

void writeMessage(QLabel* pane, const QString& text) {
    if (pane->text() != text) {
        pane->setText(text);
        pane->setToolTip(QString());
    }
}

void StatusPanes::setText(StatusPane pane, const QString& text) {
    if (pane == kPaneMessage) {
        writeMessage(m_labels[pane], text);
    } else if (m_labels[pane]->text() != text) {
        m_labels[pane]->setText(text);
    }
}

bool StatusPanes::messageElided() const {
    return static_cast<const MessageLabel*>(m_labels[kPaneMessage])->elided();
}

void StatusPanes::setToolTip(StatusPane pane, const QString& text) {
    if (m_labels[pane]->toolTip() != text) {
        m_labels[pane]->setToolTip(text);
    }
}

QString StatusPanes::text(StatusPane pane) const {
    return m_labels[pane]->text();
}

QString StatusPanes::idleMessage() {
    return tr("就绪");
}

}  // namespace tarvelo
