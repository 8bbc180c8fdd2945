/*
 * Builds the two modal dialogs behind the device commands: one shows five read-only identity
 * values that setTexts() fills, the other a relay switch whose button text comes from the device
 * through relayDialogOpened() and relayToggle().
 */
#include "ui/device_info_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/message_box_sink.h"
#include "ui/ui_text.h"

namespace tarvelo {

CDeviceInfoDlg::CDeviceInfoDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("设备信息"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const QString labels[] = {tr("硬件型号："), tr("硬件版本："), tr("固件版本："),
                              tr("产品序列号："), tr("上电次数：")};
    // Each row shows "未知" until setTexts() runs; the labels' order must match the texts' order in
    // setTexts().
    for (int i = 0; i < 5; ++i) {
        m_values[i] = new QLabel(tr("未知"), this);
        m_values[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(labels[i], m_values[i]);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CDeviceInfoDlg::setTexts(const DeviceInfoTexts& t) {
    const std::string* texts[] = {&t.hwType, &t.hwVersion, &t.fwVersion, &t.serialNumber,
                                  &t.powerOnCount};
    for (int i = 0; i < 5; ++i) {
        m_values[i]->setText(QString::fromStdString(*texts[i]));
    }
}

// The row (0 to 4) indexes the array unchecked.
QString CDeviceInfoDlg::value(int row) const {
    return m_values[row]->text();
}

CRelayDlg::CRelayDlg(std::uint8_t deviceType, std::int32_t deviceIndex, QWidget* parent)
    : QDialog(parent), m_deviceType(deviceType), m_deviceIndex(deviceIndex) {
    setWindowTitle(tr("设置CAN中继功能"));
    auto* layout = new QVBoxLayout(this);
    // The relay state is read from the device as the dialog is built, and the button shows the
    // returned text.
    m_toggle = new QPushButton(QString::fromUtf8(relayDialogOpened(deviceType, deviceIndex)), this);
    m_toggle->setAutoDefault(false);
    m_ok = new QPushButton(tr("确定"), this);
    m_ok->setDefault(true);
    m_toggle->setMinimumHeight(40);
    layout->addWidget(m_toggle);
    layout->addSpacing(8);
    layout->addWidget(m_ok, 0, Qt::AlignHCenter);
    setMinimumWidth(280);
    connect(m_toggle, &QPushButton::clicked, this, &CRelayDlg::onToggle);
    connect(m_ok, &QPushButton::clicked, this, &CRelayDlg::onOk);
}

// Each click switches the relay on the device and shows the text it returns.
void CRelayDlg::onToggle() {
    m_toggle->setText(QString::fromUtf8(relayToggle(m_deviceType, m_deviceIndex)));
}

// The unplug message is shown before the dialog is accepted, so it appears on top of the open
// dialog.
void CRelayDlg::onOk() {
    MessageBoxSink messages(this);
    messages.showText(coreText(kRelayUnplugMessage));
    accept();
}

}  // namespace tarvelo
