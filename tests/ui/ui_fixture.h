// What every widget test needs: a fresh working folder (for Tarvelo.ini), the
// simulated adapter installed as the driver with its traffic generator off, and the
// shared state back at rest.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "can/sim/sim_adapter.h"
#include "core/bus/shared_state.h"
#include "core/bus/view_state.h"
#include "support/shared_state_reset.h"
#include "ui/command_ids.h"
#include "ui/device_settings_dlg.h"
#include "ui/language.h"
#include "ui/main_frame.h"
#include "ui/transmit_panel.h"

namespace tarvelo::testing_support {

class UiFixture {
  public:
    UiFixture() : m_oldDir(QDir::currentPath()) {
        // The tests check the Chinese texts, whatever the machine's locale.
        applyLanguage(Language::Chinese);
        QDir::setCurrent(m_dir.path());
        resetSharedState(0);
        sim = std::make_shared<SimAdapter>(SimOptions{0, 100'000});
        installCanDriver(sim);
    }
    ~UiFixture() {
        installCanDriver(nullptr);
        resetSharedState(0);
        QDir::setCurrent(m_oldDir);
    }

    void writeSettings(const QByteArray& ini) {
        QFile file("Tarvelo.ini");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    QByteArray readSettings() {
        QFile file("Tarvelo.ini");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Opens the simulated two-channel adapter at 500 kbit/s and starts its channels
    // straight through the adapter, as the device commands would.
    void openAndStartBoth() {
        ChannelInitConfig config{};
        config.accMask = 0xFFFFFFFF;
        config.timing1 = 0x1C;
        QCOMPARE(sim->openDevice(kDeviceTypeUsbCan2, 0, 0), 1u);
        for (std::uint32_t c = 0; c < 2; ++c) {
            QCOMPARE(sim->initCan(kDeviceTypeUsbCan2, 0, c, config), 1u);
            QCOMPARE(sim->startCan(kDeviceTypeUsbCan2, 0, c), 1u);
            g_channelStarted[c] = 1;
        }
        g_deviceType = kDeviceTypeUsbCan2;
    }

    // Opens the device through "打开设备" in `frame` with both channels at the dialog's
    // bit rate `baudIndex`, passing everything, CAN1 in `can1Mode`, and starts both
    // channels with the panel's buttons.
    static void openAndStartThroughDialog(CMainFrame& frame, int baudIndex, int can1Mode = 0) {
        QTimer::singleShot(0, &frame, [baudIndex, can1Mode] {
            auto* dialog = qobject_cast<CDeviceSettingsDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            for (int c = 0; c < 2; ++c) {
                const auto& ch = dialog->channel(c);
                ch.baud->setCurrentIndex(ch.baud->findData(baudIndex));
                ch.mode->setCurrentIndex(c == 0 ? can1Mode : 0);
                ch.startId->setText("00000000");
                ch.endId->setText("FFFFFFFF");
            }
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        });
        frame.action(kCmdOpenDevice)->trigger();
        QCOMPARE(frame.deviceOpen(), 1);
        QTest::mouseClick(frame.transmitPanel()->startButton(0), Qt::LeftButton);
        QTest::mouseClick(frame.transmitPanel()->startButton(1), Qt::LeftButton);
    }

    static CanFrameRecord frame(std::uint32_t id, std::uint8_t len = 2) {
        CanFrameRecord f{};
        f.id = id;
        f.dataLen = len;
        for (std::uint8_t i = 0; i < 8; ++i) {
            f.data[i] = static_cast<std::uint8_t>(i + 1);
        }
        f.timestamp = 1234567;
        return f;
    }
    void inject(std::uint32_t channel, std::vector<CanFrameRecord> frames) {
        sim->inject(channel, frames);
    }

    std::shared_ptr<SimAdapter> sim;

  private:
    QString m_oldDir;
    QTemporaryDir m_dir;
};

}  // namespace tarvelo::testing_support
