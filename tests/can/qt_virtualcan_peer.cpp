// The far end of the virtual CAN bus for the Qt Serial Bus backend's test: a second
// process on Qt's virtualcan plugin (loopback TCP). Once connected it prints "ready",
// sends N extended frames numbered 0..N-1 (after an optional delay in ms), and reports
// whether the N frames it receives came complete and in order. With "fd" as its third
// argument it speaks CAN FD: it sends the pattern's frames (fd_pattern.h, salt 1) and
// checks those it receives against it (salt 2), every field and byte.
#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QTimer>
#include <QVariant>
#include <cstdio>
#include <cstring>

#include "fd_pattern.h"

namespace {

QCanBusFrame patternFrame(int n) {
    const auto p = tarvelo::testing_support::fdPatternFrame(static_cast<std::uint32_t>(n), 1);
    QCanBusFrame frame(p.id, QByteArray(reinterpret_cast<const char*>(p.data.data()), p.length));
    frame.setExtendedFrameFormat(p.extended);
    frame.setFlexibleDataRateFormat(true);
    frame.setBitrateSwitch(p.brs);
    return frame;
}

bool matchesPattern(const QCanBusFrame& f, int n) {
    const auto p = tarvelo::testing_support::fdPatternFrame(static_cast<std::uint32_t>(n), 2);
    const QByteArray payload = f.payload();
    return f.hasFlexibleDataRateFormat() && f.frameId() == p.id &&
           f.hasExtendedFrameFormat() == p.extended && f.hasBitrateSwitch() == p.brs &&
           payload.size() == p.length &&
           std::memcmp(payload.constData(), p.data.data(), p.length) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 1;
    const bool fd = argc > 3 && std::strcmp(argv[3], "fd") == 0;
    QString error;
    QCanBusDevice* device = QCanBus::instance()->createDevice(QStringLiteral("virtualcan"),
                                                              QStringLiteral("can0"), &error);
    if (!device) {
        std::printf("no device: %s\n", qPrintable(error));
        return 2;
    }
    int received = 0;
    int outOfOrder = -1;
    QObject::connect(device, &QCanBusDevice::framesReceived, [&] {
        for (const QCanBusFrame& f : device->readAllFrames()) {
            const QByteArray p = f.payload();
            const int n = p.size() == 4 ? int(quint8(p[0])) | int(quint8(p[1])) << 8 |
                                              int(quint8(p[2])) << 16 | int(quint8(p[3])) << 24
                                        : -1;
            const bool right = fd ? matchesPattern(f, received) : n == received;
            if (!right && outOfOrder < 0) {
                outOfOrder = received;
            }
            ++received;
        }
        if (received >= count) {
            if (outOfOrder < 0) {
                std::printf("received %d in order\n", received);
            } else {
                std::printf("out of order at %d\n", outOfOrder);
            }
            std::fflush(stdout);
            app.quit();
        }
    });
    QObject::connect(device, &QCanBusDevice::stateChanged, [&](QCanBusDevice::CanBusDeviceState s) {
        if (s != QCanBusDevice::ConnectedState) {
            return;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        // Sent in slices, so that the event loop also takes in what arrives meanwhile.
        auto sent = std::make_shared<int>(0);
        auto* timer = new QTimer(&app);
        QObject::connect(timer, &QTimer::timeout, [=] {
            for (int i = 0; i < 100 && *sent < count; ++i, ++(*sent)) {
                const int n = *sent;
                QByteArray payload(4, '\0');
                for (int b = 0; b < 4; ++b) {
                    payload[b] = char((n >> (8 * b)) & 0xFF);
                }
                QCanBusFrame frame(quint32(0x10000 + (n & 0xFFFF)), payload);
                frame.setExtendedFrameFormat(true);
                device->writeFrame(fd ? patternFrame(n) : frame);
            }
            if (*sent >= count) {
                timer->stop();
            }
        });
        QTimer::singleShot(delayMs, timer, [timer] { timer->start(1); });
    });
    QTimer::singleShot(50000, &app, [&] {
        std::printf("timed out with %d received\n", received);
        app.exit(3);
    });
    QObject::connect(device, &QCanBusDevice::errorOccurred, [&] {
        std::fprintf(stderr, "peer: %s\n", qPrintable(device->errorString()));
    });
    if (fd) {
        device->setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(true));
    }
    if (!device->connectDevice()) {
        std::printf("cannot connect: %s\n", qPrintable(device->errorString()));
        return 2;
    }
    return app.exec();
}
