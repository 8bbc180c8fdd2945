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

#include "can/sim/sim_adapter.h"
#include "core/shared_state.h"
#include "core/view_state.h"
#include "support/shared_state_reset.h"

namespace tarvelo::testing_support {

class UiFixture {
  public:
    UiFixture() : m_oldDir(QDir::currentPath()) {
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
