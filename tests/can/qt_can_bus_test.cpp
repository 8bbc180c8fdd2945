#include "can/qtcanbus/qt_can_bus_adapter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <vector>

namespace tarvelo {
namespace {

TEST(QtCanBus, UnknownPluginIsAClearError) {
    std::string error;
    EXPECT_FALSE(QtCanBusAdapter::create("nosuchplugin", {"can0"}, error));
    EXPECT_NE(error.find("nosuchplugin"), std::string::npos) << error;
    EXPECT_NE(error.find("virtualcan"), std::string::npos) << "lists what is installed";
}

// Error frames as the plugins deliver them (SocketCAN's layout behind Qt's flags)
// and the bus status of the plugins that have one.
TEST(QtCanBus, ErrorFramesAndBusStatusBecomeTheChannelsHealth) {
    BusHealthCounter health;
    auto errorFrame = [&](QCanBusFrame::FrameErrors errors, QByteArray payload) {
        QCanBusFrame f(QCanBusFrame::ErrorFrame);
        f.setError(errors);
        f.setPayload(payload);
        takeQtErrorFrame(f, health);
    };
    errorFrame(QCanBusFrame::ProtocolViolationError | QCanBusFrame::BusError,
               QByteArray("\0\0\x04\0\0\0\0\0", 8));
    errorFrame(QCanBusFrame::MissingAcknowledgmentError, {});
    errorFrame(QCanBusFrame::LostArbitrationError, {});
    errorFrame(QCanBusFrame::ControllerError, QByteArray("\0\x20", 2));
    BusHealth h = health.snapshot();
    EXPECT_EQ(h.count(BusErrorKind::Stuff), 1u);
    EXPECT_EQ(h.count(BusErrorKind::Ack), 1u);
    EXPECT_EQ(h.count(BusErrorKind::ArbitrationLost), 1u);
    EXPECT_EQ(h.state, ControllerState::Passive);
    errorFrame(QCanBusFrame::BusOffError, {});
    EXPECT_EQ(health.snapshot().state, ControllerState::BusOff);
    errorFrame(QCanBusFrame::ControllerRestartError, {});
    EXPECT_EQ(health.snapshot().state, ControllerState::Active);

    EXPECT_EQ(stateFromQt(QCanBusDevice::CanBusStatus::Good), ControllerState::Active);
    EXPECT_EQ(stateFromQt(QCanBusDevice::CanBusStatus::Warning), ControllerState::Warning);
    EXPECT_EQ(stateFromQt(QCanBusDevice::CanBusStatus::Error), ControllerState::Passive);
    EXPECT_EQ(stateFromQt(QCanBusDevice::CanBusStatus::BusOff), ControllerState::BusOff);
    EXPECT_EQ(stateFromQt(QCanBusDevice::CanBusStatus::Unknown), ControllerState::Unknown);
}

// 10,000 frames each way between this process and a peer process on Qt's virtualcan
// bus (loopback TCP), complete and in order: first the peer's, then ours. (Qt 6.4's
// virtualcan loses lines when both ends write at full speed at once, so the two
// directions take turns.)
TEST(QtCanBus, TenThousandFramesEachWayOverVirtualCan) {
    std::string error;
    auto adapter = QtCanBusAdapter::create("virtualcan", {"can0"}, error);
    ASSERT_TRUE(adapter) << error;
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    ChannelInitConfig config{};
    config.accMask = 0xFFFFFFFF;
    config.timing1 = 0x1C;
    ASSERT_EQ(adapter->initCan(4, 0, 0, config), 1u);
    ASSERT_EQ(adapter->startCan(4, 0, 0), 1u);

    QProcess peer;
    peer.start(TARVELO_VIRTUALCAN_PEER, {QStringLiteral("10000")});
    ASSERT_TRUE(peer.waitForStarted());
    ASSERT_TRUE(peer.waitForReadyRead(30000)) << "the peer never connected";
    ASSERT_EQ(peer.readLine().trimmed().toStdString(), "ready");

    constexpr std::uint32_t kCount = 10000;
    std::vector<CanFrameRecord> out(kCount);
    for (std::uint32_t n = 0; n < kCount; ++n) {
        out[n].id = n & 0x7FF;
        out[n].dataLen = 4;
        for (int b = 0; b < 4; ++b) {
            out[n].data[b] = static_cast<std::uint8_t>(n >> (8 * b));
        }
    }
    std::vector<CanFrameRecord> got;
    CanFrameRecord buffer[500];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < kCount && std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t n = adapter->receive(4, 0, 0, buffer, 500, 10);
        got.insert(got.end(), buffer, buffer + n);
    }
    if (got.size() != kCount) {
        peer.kill();
        peer.waitForFinished();
        FAIL() << "received " << got.size() << "; the peer said: " << peer.readAll().toStdString();
    }
    for (std::uint32_t n = 0; n < kCount; ++n) {
        const std::uint32_t value = got[n].data[0] | got[n].data[1] << 8 | got[n].data[2] << 16 |
                                    std::uint32_t{got[n].data[3]} << 24;
        ASSERT_EQ(value, n) << "frame " << n;
        ASSERT_EQ(got[n].externFlag, 1);
        ASSERT_EQ(got[n].id, 0x10000u + (n & 0xFFFF));
    }
    std::uint32_t sent = 0;
    while (sent < kCount) {
        const std::uint32_t slice = std::min<std::uint32_t>(200, kCount - sent);
        const std::uint32_t n = adapter->transmit(4, 0, 0, out.data() + sent, slice);
        ASSERT_GT(n, 0u);
        sent += n;
    }
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(peer.readAll().trimmed().toStdString(), "received 10000 in order");
    EXPECT_EQ(adapter->droppedFrames(0), 0u);
    adapter->closeDevice(4, 0);
}

}  // namespace
}  // namespace tarvelo

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
