/*
 * Builds the frame-details dialog as eight read-only line edits in a form, filled by setField and
 * read back by field, with a signal box under them that stays hidden until setSignals fills and
 * shows it. Because of that hidden state, signalText gives an empty string when no signals were
 * set. The field index goes straight into the array, so callers pass 0 to kFieldCount - 1.
 */
#include "ui/frame_info_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvelo {

CFrameInfoDlg::CFrameInfoDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("CAN帧信息"));
    // The labels follow the field order declared with kFieldCount. QT_TR_NOOP only marks them for
    // extraction, and tr translates each one when its row is added.
    static const char* const kLabels[kFieldCount] = {
        QT_TR_NOOP("序号:"), QT_TR_NOOP("方向:"), QT_TR_NOOP("帧类型:"),   QT_TR_NOOP("帧格式:"),
        QT_TR_NOOP("ID:"),   QT_TR_NOOP("长度:"), QT_TR_NOOP("时间标识:"), QT_TR_NOOP("数据:")};
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (int i = 0; i < kFieldCount; ++i) {
        m_fields[i] = new QLineEdit(this);
        m_fields[i]->setReadOnly(true);
        // Object names field0 through field7 tie each edit to its field index.
        m_fields[i]->setObjectName(QStringLiteral("field%1").arg(i));
        m_fields[i]->setMinimumWidth(220);
        form->addRow(tr(kLabels[i]), m_fields[i]);
    }
    layout->addLayout(form);
    m_signalBox = new QGroupBox(this);
    auto* signalLayout = new QVBoxLayout(m_signalBox);
    m_signals = new QPlainTextEdit(m_signalBox);
    m_signals->setObjectName(QStringLiteral("signals"));
    m_signals->setReadOnly(true);
    m_signals->setMinimumHeight(100);
    signalLayout->addWidget(m_signals);
    // The box stays hidden until setSignals runs, and signalText reads that state to tell whether
    // any signals were given.
    m_signalBox->hide();
    layout->addWidget(m_signalBox);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CFrameInfoDlg::setField(int field, const QString& text) {
    m_fields[field]->setText(text);
}

QString CFrameInfoDlg::field(int field) const {
    return m_fields[field]->text();
}

void CFrameInfoDlg::setSignals(const QString& message, const QString& lines) {
    m_signalBox->setTitle(tr("信号（%1）").arg(message));
    m_signals->setPlainText(lines);
    m_signalBox->show();
}

QString CFrameInfoDlg::signalText() const {
    return m_signalBox->isHidden() ? QString() : m_signals->toPlainText();
}

}  // namespace tarvelo
