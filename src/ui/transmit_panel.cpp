/*
 * Builds the two-channel single-frame send panel. Each channel group has frame type and format
 * combos, id and data edits, digit-only count and period edits, FD and BRS boxes, a padding note
 * and send and stop buttons; an operations box holds start and reset buttons and a state label per
 * channel. Widgets get object names ending in 1 or 2, and the input widgets carry a "channel"
 * property of 0 or 1. The combos and edits stay empty until fillDefaults runs. updateFd keeps the
 * format combo, BRS box and note in step with the FD box and data text, using the mapping in
 * frameFormatIndex.
 */
#include "ui/transmit_panel.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "core/transmit/frame_entry.h"
#include "ui/retranslate.h"
#include "ui/ui_text.h"

namespace tarvelo {

CTransmitPanel::CTransmitPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(2);
    rows->addWidget(makeChannelGroup(0));
    rows->addWidget(makeChannelGroup(1));
    layout->addLayout(rows);

    auto* ops = new QGroupBox(this);
    bindText(ops, "title", this, QT_TR_NOOP("CAN通信操作"));
    auto* grid = new QGridLayout(ops);
    // c is 0 and 1 and n is "1" and "2", so the buttons read as CAN1 and CAN2.
    for (int c = 0; c < 2; ++c) {
        const QString n = QString::number(c + 1);
        m_start[c] = new QPushButton(ops);
        m_reset[c] = new QPushButton(ops);
        // Both button texts are reset on each language change, with the channel number inserted.
        onLanguageChange(m_start[c], [this, c, n] {
            m_start[c]->setText(tr("启动CAN%1").arg(n));
            m_reset[c]->setText(tr("复位CAN%1").arg(n));
        });
        m_start[c]->setObjectName(QStringLiteral("startCan") + n);
        m_reset[c]->setObjectName(QStringLiteral("resetCan") + n);
        m_state[c] = new QLabel(ops);
        m_state[c]->setObjectName(QStringLiteral("channelState") + n);
        // As wide as the usual states (a controller's error state included), so that
        // the panel keeps within the window: a longer state (relay, timing bytes) wraps.
        onLanguageChange(m_state[c], [label = m_state[c]] {
            // The width is recomputed on each language change, because the state words change
            // length. It is the widest of the sample rate text joined to each state, plus 2 px.
            int width = 0;
            for (const QString& state : {coreText(" 未启动"), coreText(" 运行"),
                                         QStringLiteral(" ") + coreText("总线关闭"),
                                         QStringLiteral(" ") + coreText("被动错误")}) {
                width = std::max(width, label->fontMetrics().horizontalAdvance(
                                            QStringLiteral("800Kbps") + state));
            }
            label->setFixedWidth(width + 2);
        });
        m_state[c]->setWordWrap(true);
        grid->addWidget(m_start[c], c, 0);
        grid->addWidget(m_reset[c], c, 1);
        grid->addWidget(m_state[c], c, 2);
    }
    layout->addWidget(ops);
    layout->addStretch(1);
}

// channel is 0 or 1 and indexes m_rows. The group title "CAN1" or "CAN2" is not translated.
QWidget* CTransmitPanel::makeChannelGroup(int channel) {
    const QString n = QString::number(channel + 1);
    auto* group = new QGroupBox(QStringLiteral("CAN") + n, this);
    auto* lines = new QVBoxLayout(group);
    lines->setContentsMargins(6, 2, 6, 4);
    lines->setSpacing(2);
    ChannelRow& r = m_rows[channel];

    r.frameType = new QComboBox(group);
    r.frameFormat = new QComboBox(group);
    // Their items are translated in place: the width follows the longest item of the
    // language shown ("Standard" was cut to "Standarc" after a switch).
    r.frameType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    r.frameFormat->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    r.id = new QLineEdit(group);
    r.id->setFixedWidth(72);
    r.data = new QLineEdit(group);
    r.data->setMinimumWidth(
        r.data->fontMetrics().horizontalAdvance(QStringLiteral("00 01 02 03 04 05 06 07")) + 16);
    // The count and period edits take digits only; nothing limits the other two.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), group);
    r.count = new QLineEdit(group);
    r.count->setValidator(digits);
    r.count->setFixedWidth(48);
    r.period = new QLineEdit(group);
    r.period->setValidator(digits);
    r.period->setFixedWidth(48);
    r.dataNote = new QLabel(group);
    r.dataNote->setObjectName(QStringLiteral("dataNote") + n);
    r.dataNote->setStyleSheet(QStringLiteral("color: #806000"));
    r.fd = new QCheckBox(QStringLiteral("CAN FD"), group);
    r.brs = new QCheckBox(QStringLiteral("BRS"), group);
    r.fd->setObjectName(QStringLiteral("frameFd") + n);
    r.brs->setObjectName(QStringLiteral("frameBrs") + n);
    // The lambda copies r after fd and brs exist, so the copy holds both pointers.
    onLanguageChange(r.fd, [r] {
        r.fd->setToolTip(tr("发送CAN FD数据帧（最多64字节），通道须在“打开设备”中选为CAN FD"));
        r.brs->setToolTip(tr("数据段以数据波特率发送（比特率切换）"));
    });
    // Data text, FD and BRS changes each recompute the note and the enabling. So does a language
    // change, because the note text is translated.
    connect(r.data, &QLineEdit::textChanged, this, [this, channel] { updateFd(channel); });
    connect(r.fd, &QCheckBox::toggled, this, [this, channel] { updateFd(channel); });
    connect(r.brs, &QCheckBox::toggled, this, [this, channel] { updateFd(channel); });
    onLanguageChange(r.dataNote, [this, channel] { updateFd(channel); });
    r.send = new QPushButton(group);
    r.stop = new QPushButton(group);
    bindText(r.send, "text", this, QT_TR_NOOP("发送"));
    bindText(r.stop, "text", this, QT_TR_NOOP("停止"));
    const auto label = [this, group](const char* text) {
        auto* l = new QLabel(group);
        bindText(l, "text", this, text);
        return l;
    };
    for (QWidget* w : {static_cast<QWidget*>(r.frameType), static_cast<QWidget*>(r.frameFormat),
                       static_cast<QWidget*>(r.id), static_cast<QWidget*>(r.data),
                       static_cast<QWidget*>(r.count), static_cast<QWidget*>(r.period),
                       static_cast<QWidget*>(r.send), static_cast<QWidget*>(r.stop),
                       static_cast<QWidget*>(r.fd), static_cast<QWidget*>(r.brs)}) {
        // Every input widget and both buttons carry their channel as a property.
        w->setProperty("channel", channel);
    }
    r.frameType->setObjectName(QStringLiteral("frameType") + n);
    r.frameFormat->setObjectName(QStringLiteral("frameFormat") + n);
    r.id->setObjectName(QStringLiteral("frameId") + n);
    r.data->setObjectName(QStringLiteral("frameData") + n);
    r.count->setObjectName(QStringLiteral("sendCount") + n);
    r.period->setObjectName(QStringLiteral("sendPeriod") + n);
    r.send->setObjectName(QStringLiteral("send") + n);
    r.stop->setObjectName(QStringLiteral("stop") + n);

    // Two lines per channel keep the panel within the window's 1000 pixels.
    auto* first = new QHBoxLayout;
    first->addWidget(label(QT_TR_NOOP("帧类型：")));
    first->addWidget(r.frameType);
    first->addWidget(label(QT_TR_NOOP("帧格式：")));
    first->addWidget(r.frameFormat);
    first->addWidget(label(QT_TR_NOOP("帧ID：")));
    first->addWidget(label("0x"));
    first->addWidget(r.id);
    first->addWidget(label(QT_TR_NOOP("帧数据：")));
    first->addWidget(r.data, 1);
    first->addWidget(label("(Hex)"));
    auto* second = new QHBoxLayout;
    second->addWidget(label(QT_TR_NOOP("发送次数：")));
    second->addWidget(r.count);
    second->addWidget(label(QT_TR_NOOP("次")));
    second->addSpacing(12);
    second->addWidget(label(QT_TR_NOOP("发送周期：")));
    second->addWidget(r.period);
    second->addWidget(label("ms"));
    second->addSpacing(6);
    second->addWidget(r.fd);
    second->addWidget(r.brs);
    // The note takes the row's free room and never widens the window.
    r.dataNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    second->addWidget(r.dataNote, 1);
    second->addWidget(r.send);
    second->addWidget(r.stop);
    lines->addLayout(first);
    lines->addLayout(second);
    return group;
}

// Setting the data text fires textChanged, so updateFd runs and the note matches the defaults. The
// combo items come through bindItems and follow the language.
void CTransmitPanel::fillDefaults() {
    for (ChannelRow& r : m_rows) {
        bindItems(r.frameType, this, {QT_TR_NOOP("标准帧"), QT_TR_NOOP("扩展帧")});
        r.frameType->setCurrentIndex(0);
        bindItems(r.frameFormat, this, {QT_TR_NOOP("数据帧"), QT_TR_NOOP("远程帧")});
        r.frameFormat->setCurrentIndex(0);
        r.id->setText(QStringLiteral("00000000"));
        r.data->setText(QStringLiteral("00 01 02 03 04 05 06 07"));
        r.count->setText(QStringLiteral("1"));
        r.period->setText(QStringLiteral("0"));
    }
}

// A checked FD box overrides the combo: BRS picks kFormatFdBrs, otherwise kFormatFd. Without FD,
// the combo index is returned as it stands.
int CTransmitPanel::frameFormatIndex(int channel) const {
    const ChannelRow& r = m_rows[static_cast<std::size_t>(channel)];
    if (r.fd->isChecked()) {
        return r.brs->isChecked() ? kFormatFdBrs : kFormatFd;
    }
    return r.frameFormat->currentIndex();
}

void CTransmitPanel::updateFd(int channel) {
    ChannelRow& r = m_rows[static_cast<std::size_t>(channel)];
    // An FD frame is a data frame: the format combo has nothing to say for it.
    r.frameFormat->setEnabled(!r.fd->isChecked());
    // BRS can only be changed while FD is on. Its checked state is kept but ignored when FD is
    // off, since frameFormatIndex tests FD first.
    r.brs->setEnabled(r.fd->isChecked());
    // Short beside the row, which has little room; the whole sentence in its tooltip.
    const int format = frameFormatIndex(channel);
    const std::string data = r.data->text().toStdString();
    // The note reads "→ N bytes" when fdPadding gives a value, and is empty otherwise.
    const std::optional<FdPadding> padding = fdPadding(format, data);
    r.dataNote->setText(padding ? tr("→ %1字节").arg(padding->sent) : QString());
    r.dataNote->setToolTip(QString::fromStdString(fdPaddingNote(format, data)));
}

}  // namespace tarvelo
