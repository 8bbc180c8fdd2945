// "设备信息" and "设置CAN中继功能": the adapter's identity, and its relay switch.
#pragma once

#include <QDialog>
#include <array>

#include "core/device/device_info.h"

class QLabel;
class QPushButton;

namespace tarvelo {

class CDeviceInfoDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CDeviceInfoDlg(QWidget* parent = nullptr);
    void setTexts(const DeviceInfoTexts& texts);
    // Type, hardware version, firmware version, serial number, power-on count.
    QString value(int row) const;

  private:
    std::array<QLabel*, 5> m_values{};
};

class CRelayDlg : public QDialog {
    Q_OBJECT

  public:
    // Reads the relay register when it opens.
    CRelayDlg(std::uint8_t deviceType, std::int32_t deviceIndex, QWidget* parent = nullptr);
    QPushButton* toggleButton() const { return m_toggle; }
    QPushButton* okButton() const { return m_ok; }

  private:
    void onToggle();
    void onOk();

    std::uint8_t m_deviceType;
    std::int32_t m_deviceIndex;
    QPushButton* m_toggle;
    QPushButton* m_ok;
};

}  // namespace tarvelo
