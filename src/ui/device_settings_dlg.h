// "设备属性设置": the device index and each channel's bit rate, acceptance filter,
// working mode and CAN FD (data bit rate, sample points). OK hands the entries to the opening
// procedure in core.
#pragma once

#include <QDialog>
#include <array>
#include <chrono>

#include "core/device/device_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvelo {

class CMainFrame;

class CDeviceSettingsDlg : public QDialog {
    Q_OBJECT

  public:
    struct ChannelControls {
        QComboBox* baud = nullptr;
        QCheckBox* customBaud = nullptr;
        QLineEdit* btr0 = nullptr;
        QLineEdit* btr1 = nullptr;
        QLineEdit* startId = nullptr;
        QLineEdit* endId = nullptr;
        QComboBox* mode = nullptr;
        QCheckBox* filter = nullptr;
        QPushButton* detect = nullptr;
        // CAN FD: offered where the backend carries it, else greyed with a note.
        QCheckBox* fd = nullptr;
        QLabel* classicOnly = nullptr;
        QComboBox* dataBaud = nullptr;
        // Shown where the backend takes sample points for its FD channels; empty: the
        // backend's own.
        QLineEdit* samplePoint = nullptr;
        QLineEdit* dataSamplePoint = nullptr;
    };

    // Loads the fields from the main window's settings file.
    explicit CDeviceSettingsDlg(CMainFrame* frame);

    QComboBox* deviceIndexCombo() const { return m_deviceIndex; }
    const ChannelControls& channel(int c) const { return m_channels[c]; }
    QPushButton* okButton() const { return m_ok; }

    // What the user chose, as the opening procedure takes it.
    DeviceEntries entries() const;

  public slots:
    void OnOK();
    void OnCustomBaud1() { applyCustomBaud(0); }
    void OnCustomBaud2() { applyCustomBaud(1); }
    void OnFilter1() { applyFilter(0); }
    void OnFilter2() { applyFilter(1); }
    void OnFd(int channel) { applyFd(channel); }
    // "检测波特率": opens the device for the time it takes (closed again after), listens
    // on the channel at each rate with a progress dialog that can cancel, and selects
    // the rate found; says why when none is.
    void OnDetectBitRate(int channel);

  public:
    // How long each rate is listened to.
    static inline std::chrono::milliseconds s_listenPerRate{300};

  private:
    QWidget* makeChannelGroup(int channel, const ChannelFields& fields);
    void applyCustomBaud(int channel);
    void applyFilter(int channel);
    void applyFd(int channel);

    CMainFrame* m_frame;
    QComboBox* m_deviceIndex = nullptr;
    std::array<ChannelControls, 2> m_channels;
    QPushButton* m_ok = nullptr;
    BackendCapabilities m_caps;
};

}  // namespace tarvelo
