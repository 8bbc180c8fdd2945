#include "ui/frame_info_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvelo {

CFrameInfoDlg::CFrameInfoDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("CAN帧信息"));
    static const char* const kLabels[kFieldCount] = {
        "序号:", "方向:", "帧类型:", "帧格式:", "ID:", "长度:", "时间标识:", "数据:"};
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (int i = 0; i < kFieldCount; ++i) {
        m_fields[i] = new QLineEdit(this);
        m_fields[i]->setReadOnly(true);
        m_fields[i]->setObjectName(QStringLiteral("field%1").arg(i));
        m_fields[i]->setMinimumWidth(220);
        form->addRow(QString::fromUtf8(kLabels[i]), m_fields[i]);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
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

}  // namespace tarvelo
