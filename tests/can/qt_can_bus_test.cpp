/*
 * Tests the Qt Serial Bus backend in two ways: pure conversions of frames, error frames and bus
 * status into native types, and real traffic with a peer process on the virtualcan plugin. Every
 * device test goes through one adapter, created on first use by virtualCanAdapter and released by
 * main before the application object goes. The traffic tests first collect the peer's frames until
 * all arrive or 60 s pass. They then send their own in slices and read the peer's one-line verdict
 * from its output. The FD test also writes the whole run as BLF and checks that it reads back
 * unchanged.
 */
#include "can/qtcanbus/qt_can_bus_adapter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <vector>

#include "fd_pattern.h"
#include "trace/trace_file.h"

namespace tarvelo {
namespace {

// One adapter for the process: Qt's virtualcan server lives in the thread of the first
// device that started it, so a second adapter's devices would find it in a thread that
// has ended.
// It goes before the application object does (main).
std::shared_ptr<QtCanBusAdapter>& sharedVirtualCanAdapter() {
    // Empty until virtualCanAdapter fills it; main resets it after the last test.
    static std::shared_ptr<QtCanBusAdapter> adapter;
    return adapter;
}

std::shared_ptr<QtCanBusAdapter> virtualCanAdapter() {
    std::shared_ptr<QtCanBusAdapter>& adapter = sharedVirtualCanAdapter();
    if (!adapter) {
        std::string error;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void. If creation fails the pointer stays null, and the next call tries again.
        adapter = QtCanBusAdapter::create("virtualcan", {"can0"}, error);
        EXPECT_TRUE(adapter) << error;
    }
    return adapter;
}

// The message must name both the plugin asked for and the installed plugins, virtualcan among
// them.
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
    // Builds an error frame with the given Qt flags and payload and feeds it to the counter that
    // the snapshot reads.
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
    // Each of the first three error frames counts one error of its kind. The controller error
    // frame moves the state to Passive.
    BusHealth h = health.snapshot();
    EXPECT_EQ(h.count(BusErrorKind::Stuff), 1u);
    EXPECT_EQ(h.count(BusErrorKind::Ack), 1u);
    EXPECT_EQ(h.count(BusErrorKind::ArbitrationLost), 1u);
    EXPECT_EQ(h.state, ControllerState::Passive);
    errorFrame(QCanBusFrame::BusOffError, {});
    EXPECT_EQ(health.snapshot().state, ControllerState::BusOff);
    // A restart frame returns the state to Active from BusOff.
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
    auto adapter = virtualCanAdapter();
    ASSERT_TRUE(adapter);
    // The vendor-style calls return 1 on success, so each step is checked against 1.
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    ChannelInitConfig config{};
    // An all-ones mask compares no bit, so every frame is accepted.
    config.accMask = 0xFFFFFFFF;
    // With timing0 left at 0, 0x1C is the 500 kbit/s pair in the bit timing table.
    config.timing1 = 0x1C;
    ASSERT_EQ(adapter->initCan(4, 0, 0, config), 1u);
    ASSERT_EQ(adapter->startCan(4, 0, 0), 1u);

    QProcess peer;
    // The single argument is the peer's frame count. Its delay before sending then defaults to 1
    // ms.
    peer.start(TARVELO_VIRTUALCAN_PEER, {QStringLiteral("10000")});
    ASSERT_TRUE(peer.waitForStarted());
    // The peer prints "ready" once its device is connected, and only then starts sending.
    ASSERT_TRUE(peer.waitForReadyRead(30000)) << "the peer never connected";
    ASSERT_EQ(peer.readLine().trimmed().toStdString(), "ready");

    constexpr std::uint32_t kCount = 10000;
    std::vector<CanFrameRecord> out(kCount);
    for (std::uint32_t n = 0; n < kCount; ++n) {
        // Identifiers wrap at 0x7FF. The frame number goes into the four data bytes little-endian,
        // and the peer checks order by that number.
        out[n].id = n & 0x7FF;
        out[n].dataLen = 4;
        for (int b = 0; b < 4; ++b) {
            out[n].data[b] = static_cast<std::uint8_t>(n >> (8 * b));
        }
    }
    std::vector<CanFrameRecord> got;
    CanFrameRecord buffer[500];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each receive waits up to 10 ms, so the deadline is checked between polls even when nothing
    // comes.
    while (got.size() < kCount && std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t n = adapter->receive(4, 0, 0, buffer, 500, 10);
        got.insert(got.end(), buffer, buffer + n);
    }
    if (got.size() != kCount) {
        // Killing the peer first lets readAll return whatever it printed, such as a timeout or an
        // error.
        peer.kill();
        peer.waitForFinished();
        FAIL() << "received " << got.size() << "; the peer said: " << peer.readAll().toStdString();
    }
    for (std::uint32_t n = 0; n < kCount; ++n) {
        // Rebuilds the little-endian number from the four bytes. The top byte is widened before
        // the 24-bit shift.
        const std::uint32_t value = got[n].data[0] | got[n].data[1] << 8 | got[n].data[2] << 16 |
                                    std::uint32_t{got[n].data[3]} << 24;
        ASSERT_EQ(value, n) << "frame " << n;
        ASSERT_EQ(got[n].externFlag, 1);
        // The peer sends extended identifiers 0x10000 plus the low 16 bits of the frame number.
        ASSERT_EQ(got[n].id, 0x10000u + (n & 0xFFFF));
    }
    std::uint32_t sent = 0;
    while (sent < kCount) {
        const std::uint32_t slice = std::min<std::uint32_t>(200, kCount - sent);
        // transmit may take fewer frames than offered, so the loop advances by what was accepted.
        // A zero would loop forever, so ASSERT_GT stops the test instead.
        const std::uint32_t n = adapter->transmit(4, 0, 0, out.data() + sent, slice);
        ASSERT_GT(n, 0u);
        sent += n;
    }
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(peer.readAll().trimmed().toStdString(), "received 10000 in order");
    // No frame was dropped on channel 0 on the way in.
    EXPECT_EQ(adapter->droppedFrames(0), 0u);
    adapter->closeDevice(4, 0);
}

// Native frames to Qt's and back: CAN FD with BRS and ESI, a length between FD
// lengths padded up, remote frames with their length, Qt's microseconds as ns.
TEST(QtCanBus, NativeFramesConvertBothWays) {
    CanFrame fd;
    fd.id = 0x18FEEE00;
    fd.flags = trace::kExtended | trace::kFd | trace::kBrs;
    fd.length = 64;
    fd.dlc = 15;
    for (std::size_t i = 0; i < 64; ++i) {
        fd.data[i] = static_cast<std::uint8_t>(i * 3);
    }
    // A 64-byte extended FD frame with BRS must come out with the FD and bit-rate-switch flags and
    // all 64 bytes.
    QCanBusFrame q = qtFrameOf(fd);
    EXPECT_TRUE(q.hasFlexibleDataRateFormat() && q.hasBitrateSwitch());
    EXPECT_EQ(q.payload().size(), 64);
    // 1,765,000,000 s and 123,456 µs become 1,765,000,000,123,456,000 ns in timeNs.
    q.setTimeStamp(QCanBusFrame::TimeStamp(1'765'000'000, 123'456));
    CanFrame back = frameOfQt(q, 1);
    EXPECT_EQ(back.flags, fd.flags);
    EXPECT_EQ(back.id, fd.id);
    EXPECT_EQ(back.dlc, 15);
    EXPECT_EQ(back.data, fd.data);
    EXPECT_EQ(back.channel, 1);
    EXPECT_EQ(back.timeNs, 1'765'000'000'123'456'000);

    // Ten bytes is not an FD length. The frame comes back as 12 bytes with dlc 9, bytes 10 and 11
    // zero, and ESI kept as kEsi.
    QCanBusFrame ten(0x123, QByteArray(10, '\x5A'));
    ten.setFlexibleDataRateFormat(true);
    ten.setErrorStateIndicator(true);
    const CanFrame padded = frameOfQt(ten, 0);
    EXPECT_EQ(padded.length, 12);
    EXPECT_EQ(padded.dlc, 9);
    EXPECT_EQ(padded.flags, trace::kFd | trace::kEsi);
    EXPECT_EQ(padded.data[9], 0x5A);
    EXPECT_EQ(padded.data[10], 0);

    CanFrame remote;
    remote.id = 0x7FF;
    remote.flags = trace::kRemote;
    // A remote frame keeps its requested length 3 both ways, even though it carries no data.
    remote.length = remote.dlc = 3;
    const QCanBusFrame qr = qtFrameOf(remote);
    EXPECT_EQ(qr.frameType(), QCanBusFrame::RemoteRequestFrame);
    EXPECT_EQ(frameOfQt(qr, 0).length, 3);
    EXPECT_EQ(frameOfQt(qr, 0).flags, trace::kRemote);
}

// 10,000 CAN FD frames each way over Qt's virtualcan bus with a peer process: every
// FD length, BRS on and off, standard and extended, each checked whole and in order at
// the far end; the received frames carry Qt's times on the host's clock; a recording
// of the run (BLF) reads back the same frames.
TEST(QtCanBus, TenThousandFdFramesEachWayOverVirtualCan) {
    using testing_support::fdPatternFrame;
    std::string error;
    auto adapter = virtualCanAdapter();
    ASSERT_TRUE(adapter);
    // The adapter must report FD support before an FD channel set-up is tried.
    ASSERT_TRUE(adapter->capabilities().fd) << "virtualcan lists can0 as an FD interface";
    const DeviceId dev{4, 0};
    ASSERT_TRUE(adapter->open(dev));
    ChannelConfig config;
    config.init.accMask = 0xFFFFFFFF;
    config.init.timing1 = 0x1C;
    config.fd = true;
    // 500 kbit/s nominal from the timing bytes, 2 Mbit/s in the data phase.
    config.dataBitRate = 2'000'000;
    ASSERT_TRUE(adapter->configure(dev, 0, config)) << adapter->lastError();
    ASSERT_TRUE(adapter->start(dev, 0));

    QProcess peer;
    peer.start(TARVELO_VIRTUALCAN_PEER,
               {QStringLiteral("10000"), QStringLiteral("1"), QStringLiteral("fd")});
    ASSERT_TRUE(peer.waitForStarted());
    ASSERT_TRUE(peer.waitForReadyRead(30000)) << "the peer never connected";
    ASSERT_EQ(peer.readLine().trimmed().toStdString(), "ready");

    constexpr std::uint32_t kCount = 10000;
    // Taken on the system clock, because received times must be on the host's clock, not a
    // monotonic one.
    const std::int64_t startedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    std::vector<CanFrame> got;
    std::vector<CanFrame> buffer(500);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < kCount && std::chrono::steady_clock::now() < deadline) {
        const std::size_t n = adapter->receive(dev, 0, buffer.data(), buffer.size(), 10);
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (got.size() != kCount) {
        peer.kill();
        peer.waitForFinished();
        FAIL() << "received " << got.size() << "; the peer said: " << peer.readAll().toStdString();
    }
    for (std::uint32_t n = 0; n < kCount; ++n) {
        // The peer sends salt 1 and checks salt 2, so each direction has frames of its own.
        const auto p = fdPatternFrame(n, 1);
        const CanFrame& f = got[n];
        ASSERT_TRUE(f.has(trace::kFd)) << "frame " << n;
        ASSERT_EQ(f.id, p.id) << "frame " << n;
        ASSERT_EQ(f.has(trace::kExtended), p.extended) << "frame " << n;
        ASSERT_EQ(f.has(trace::kBrs), p.brs) << "frame " << n;
        ASSERT_EQ(f.length, p.length) << "frame " << n;
        ASSERT_TRUE(std::equal(p.data.begin(), p.data.begin() + p.length, f.data.begin()))
            << "frame " << n;
        // One second of slack allows for the time between taking startedNs and the frames actually
        // crossing.
        ASSERT_GE(f.timeNs, startedNs - 1'000'000'000) << "on the host's clock";
        if (n > 0) {
            // Times never go backwards across the 10,000 frames.
            ASSERT_GE(f.timeNs, got[n - 1].timeNs) << "frame " << n;
        }
    }
    std::vector<CanFrame> out(kCount);
    for (std::uint32_t n = 0; n < kCount; ++n) {
        const auto p = fdPatternFrame(n, 2);
        CanFrame& f = out[n];
        f.id = p.id;
        f.flags = static_cast<std::uint8_t>(trace::kFd | (p.extended ? trace::kExtended : 0) |
                                            (p.brs ? trace::kBrs : 0));
        f.length = p.length;
        // The FD code for each pattern length, for example 12 bytes gives dlc 9, as the conversion
        // test above checks.
        f.dlc = trace::dlcOfLength(p.length);
        f.data = p.data;
    }
    std::size_t sent = 0;
    while (sent < kCount) {
        const std::size_t slice = std::min<std::size_t>(200, kCount - sent);
        const std::size_t n = adapter->transmit(dev, 0, out.data() + sent, slice);
        ASSERT_GT(n, 0u);
        sent += n;
    }
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(peer.readAll().trimmed().toStdString(), "received 10000 in order");
    EXPECT_EQ(adapter->droppedFrames(0), 0u);
    adapter->close(dev);

    // The run as a recording: received frames, then the sent ones (stamped as sent).
    std::vector<trace::TraceFrame> run(got.begin(), got.end());
    // Sent frames are stamped 1 µs apart after the last received frame, so the recording stays in
    // time order.
    std::int64_t t = got.back().timeNs;
    for (const CanFrame& f : out) {
        trace::TraceFrame s = f;
        s.flags |= trace::kTx;
        s.timeNs = (t += 1'000);
        run.push_back(s);
    }
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.blf")).toStdString();
    auto writer = trace::createTraceWriter(path, trace::TraceFormat::Blf, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->write(run.data(), run.size()));
    ASSERT_TRUE(writer->finish()) << writer->error();
    std::vector<trace::TraceFrame> back;
    const trace::ReadSummary summary = trace::readTraceFile(
        path, trace::TraceFormat::Blf, [&](const trace::TraceFrame& f) { back.push_back(f); });
    ASSERT_EQ(back.size(), run.size()) << summary.error;
    for (std::size_t i = 0; i < run.size(); ++i) {
        // Each read-back frame must equal the written one field by field, including the kTx flag
        // and the timestamps.
        ASSERT_EQ(back[i], run[i]) << "frame " << i;
    }
}

}  // namespace
}  // namespace tarvelo

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Done before return, so that the adapter's devices are torn down while app still exists.
    tarvelo::sharedVirtualCanAdapter().reset();
    return result;
}
