#include "can/qtcanbus/qt_can_bus_adapter.h"
#include "can/backend_support.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "can/acceptance_filter.h"
#include "can/bit_timing.h"
#include "can/driver_factory.h"

namespace tarvelo {

namespace {

constexpr int kConnectTimeoutMs = 5000;

QCanBusFrame toQt(const CanFrameRecord& r) {
    const std::uint8_t len = std::min<std::uint8_t>(r.dataLen, 8);
    QCanBusFrame f(
        r.externFlag ? (r.id & 0x1FFFFFFF) : (r.id & 0x7FF),
        r.remoteFlag ? QByteArray() : QByteArray(reinterpret_cast<const char*>(r.data), len));
    f.setExtendedFrameFormat(r.externFlag != 0);
    if (r.remoteFlag) {
        f.setFrameType(QCanBusFrame::RemoteRequestFrame);
        f.setPayload(QByteArray(len, '\0'));  // a remote frame carries its DLC only
    }
    return f;
}

CanFrameRecord fromQt(const QCanBusFrame& f) {
    CanFrameRecord r{};
    r.id = f.frameId();
    r.externFlag = f.hasExtendedFrameFormat() ? 1 : 0;
    r.remoteFlag = f.frameType() == QCanBusFrame::RemoteRequestFrame ? 1 : 0;
    const QByteArray payload = f.payload();
    r.dataLen = static_cast<std::uint8_t>(std::min<qsizetype>(payload.size(), 8));
    if (!r.remoteFlag) {
        std::memcpy(r.data, payload.constData(), r.dataLen);
    }
    return r;
}

}  // namespace

void takeQtErrorFrame(const QCanBusFrame& frame, BusHealthCounter& health) {
    // The error flags are SocketCAN's class bits, the payload its data bytes.
    const QByteArray payload = frame.payload();
    health.errorFrame(static_cast<std::uint32_t>(frame.error().toInt()),
                      reinterpret_cast<const std::uint8_t*>(payload.constData()),
                      static_cast<std::size_t>(payload.size()));
}

ControllerState stateFromQt(QCanBusDevice::CanBusStatus status) {
    switch (status) {
        case QCanBusDevice::CanBusStatus::Good:
            return ControllerState::Active;
        case QCanBusDevice::CanBusStatus::Warning:
            return ControllerState::Warning;
        case QCanBusDevice::CanBusStatus::Error:
            return ControllerState::Passive;
        case QCanBusDevice::CanBusStatus::BusOff:
            return ControllerState::BusOff;
        case QCanBusDevice::CanBusStatus::Unknown:
            break;
    }
    return ControllerState::Unknown;
}

struct QtCanBusAdapter::Impl {
    struct Channel {
        std::string name;
        QCanBusDevice* device = nullptr;  // lives in the helper thread
        ChannelInitConfig config{};
        bool initialised = false;
        bool started = false;
        std::mutex mutex;  // guards the queue, the counters and `started`
        std::condition_variable arrived;
        std::deque<CanFrameRecord> queue;
        std::uint64_t dropped = 0;
        bool stamped = false;
        std::int64_t stampOffsetUs = 0;
        BusHealthCounter health;  // from error frames and the device's bus status
    };

    std::string plugin;
    std::vector<std::unique_ptr<Channel>> channels;
    QThread thread;
    QObject* context = nullptr;  // lives in the helper thread; calls are queued to it
    std::mutex deviceMutex;
    FailureReason failure;
    bool open = false;
    std::chrono::steady_clock::time_point openedAt{};
    LocalRegisters registers;

    // Runs `fn` in the helper thread and waits for it.
    template <class Fn>
    void run(Fn&& fn) {
        QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    }

    std::int64_t sinceOpenUs() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - openedAt)
            .count();
    }

    // Helper thread: the device's new frames into the channel's queue.
    void take(Channel& ch) {
        const QList<QCanBusFrame> frames = ch.device->readAllFrames();
        std::lock_guard lock(ch.mutex);
        for (const QCanBusFrame& f : frames) {
            if (f.frameType() == QCanBusFrame::ErrorFrame) {
                takeQtErrorFrame(f, ch.health);
                continue;
            }
            if (!f.isValid()) {
                continue;
            }
            CanFrameRecord r = fromQt(f);
            if (!acceptancePasses(ch.config.accCode, ch.config.accMask, r)) {
                continue;
            }
            // The plugin's stamp, anchored to our clock at the first frame, keeps its
            // spacing; without one, the time of arrival.
            const QCanBusFrame::TimeStamp ts = f.timeStamp();
            std::int64_t us = sinceOpenUs();
            const std::int64_t stamp = ts.seconds() * 1'000'000 + ts.microSeconds();
            if (stamp > 0) {
                if (!ch.stamped) {
                    ch.stampOffsetUs = us - stamp;
                    ch.stamped = true;
                }
                us = stamp + ch.stampOffsetUs;
            }
            r.timestamp = static_cast<std::uint32_t>(std::max<std::int64_t>(us, 0) / 100);
            r.timeFlag = 1;
            if (ch.queue.size() >= kQueueCapacity) {
                ch.queue.pop_front();
                ++ch.dropped;
            }
            ch.queue.push_back(r);
        }
        ch.arrived.notify_all();
    }
};

std::shared_ptr<QtCanBusAdapter> QtCanBusAdapter::create(const std::string& plugin,
                                                         const std::vector<std::string>& interfaces,
                                                         std::string& error) {
    if (!QCanBus::instance()->plugins().contains(QString::fromStdString(plugin))) {
        error = "no Qt Serial Bus plugin '" + plugin + "' (installed: " +
                QCanBus::instance()->plugins().join(QStringLiteral(", ")).toStdString() + ")";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->plugin = plugin;
    for (const std::string& name : interfaces) {
        impl->channels.push_back(std::make_unique<Impl::Channel>());
        impl->channels.back()->name = name;
    }
    impl->context = new QObject;
    impl->context->moveToThread(&impl->thread);
    QObject::connect(&impl->thread, &QThread::finished, impl->context, &QObject::deleteLater);
    impl->thread.setObjectName(QStringLiteral("qtcanbus"));
    impl->thread.start();
    return std::shared_ptr<QtCanBusAdapter>(new QtCanBusAdapter(std::move(impl)));
}

QtCanBusAdapter::QtCanBusAdapter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

QtCanBusAdapter::~QtCanBusAdapter() {
    m_impl->run([this] {
        for (auto& ch : m_impl->channels) {
            if (ch->device) {
                ch->device->disconnectDevice();
                delete ch->device;
                ch->device = nullptr;
            }
        }
    });
    m_impl->thread.quit();
    m_impl->thread.wait();
}

std::uint32_t QtCanBusAdapter::openDevice(std::uint32_t, std::uint32_t deviceIndex, std::uint32_t) {
    std::lock_guard lock(m_impl->deviceMutex);
    if (m_impl->open) {
        return m_impl->failure.fail("the Qt Serial Bus devices are open already");
    }
    if (deviceIndex != 0 || m_impl->channels.empty()) {
        return m_impl->failure.fail("Qt Serial Bus is device index 0, there is no device " +
                                    std::to_string(deviceIndex));
    }
    bool ok = true;
    m_impl->run([&] {
        for (auto& chp : m_impl->channels) {
            Impl::Channel* ch = chp.get();
            QString why;
            ch->device = QCanBus::instance()->createDevice(QString::fromStdString(m_impl->plugin),
                                                           QString::fromStdString(ch->name), &why);
            if (!ch->device) {
                if (ok) {
                    m_impl->failure.fail("the " + m_impl->plugin + " plugin cannot use " +
                                         ch->name + ": " + why.toStdString());
                }
                ok = false;
                continue;
            }
            QObject::connect(ch->device, &QCanBusDevice::framesReceived, m_impl->context,
                             [this, ch] { m_impl->take(*ch); });
        }
        if (!ok) {
            for (auto& ch : m_impl->channels) {
                delete ch->device;
                ch->device = nullptr;
            }
        }
    });
    if (ok) {
        m_impl->open = true;
        m_impl->openedAt = std::chrono::steady_clock::now();
        for (auto& ch : m_impl->channels) {
            ch->health.reset();
        }
    }
    return ok ? 1 : 0;
}

std::uint32_t QtCanBusAdapter::closeDevice(std::uint32_t, std::uint32_t deviceIndex) {
    std::lock_guard lock(m_impl->deviceMutex);
    if (!m_impl->open || deviceIndex != 0) {
        return 0;
    }
    m_impl->run([this] {
        for (auto& ch : m_impl->channels) {
            if (ch->device) {
                ch->device->disconnectDevice();
                delete ch->device;
                ch->device = nullptr;
            }
            std::lock_guard qlock(ch->mutex);
            ch->started = false;
            ch->initialised = false;
            ch->queue.clear();
            ch->arrived.notify_all();
        }
    });
    m_impl->open = false;
    return 1;
}

std::uint32_t QtCanBusAdapter::initCan(std::uint32_t, std::uint32_t deviceIndex,
                                       std::uint32_t channel, const ChannelInitConfig& config) {
    std::lock_guard lock(m_impl->deviceMutex);
    if (!m_impl->open || deviceIndex != 0 || channel >= m_impl->channels.size()) {
        return m_impl->failure.fail("no Qt Serial Bus interface is open for CAN" +
                                    std::to_string(channel + 1));
    }
    Impl::Channel* ch = m_impl->channels[channel].get();
    m_impl->run([&] {
        if (ch->device->state() != QCanBusDevice::UnconnectedState) {
            ch->device->disconnectDevice();
        }
        const double rate = bitRateFromTiming(config.timing0, config.timing1);
        ch->device->setConfigurationParameter(QCanBusDevice::BitRateKey,
                                              QVariant(static_cast<int>(rate + 0.5)));
        // Every error frame the plugin can report (those that cannot ignore it).
        ch->device->setConfigurationParameter(
            QCanBusDevice::ErrorFilterKey,
            QVariant::fromValue(QCanBusFrame::FrameErrors(QCanBusFrame::AnyError)));
    });
    std::lock_guard qlock(ch->mutex);
    ch->config = config;
    ch->initialised = true;
    ch->started = false;
    ch->queue.clear();
    return 1;
}

std::uint32_t QtCanBusAdapter::startCan(std::uint32_t, std::uint32_t deviceIndex,
                                        std::uint32_t channel) {
    std::lock_guard lock(m_impl->deviceMutex);
    if (!m_impl->open || deviceIndex != 0 || channel >= m_impl->channels.size()) {
        return 0;
    }
    Impl::Channel* ch = m_impl->channels[channel].get();
    if (!ch->initialised) {
        return 0;
    }
    bool connected = false;
    // Frames are only sent once the device says it is connected.
    m_impl->run([&] {
        QCanBusDevice* d = ch->device;
        if (d->state() == QCanBusDevice::UnconnectedState && !d->connectDevice()) {
            return;
        }
        if (d->state() != QCanBusDevice::ConnectedState) {
            QEventLoop loop;
            QObject::connect(d, &QCanBusDevice::stateChanged, &loop,
                             [&](QCanBusDevice::CanBusDeviceState s) {
                                 if (s == QCanBusDevice::ConnectedState ||
                                     s == QCanBusDevice::UnconnectedState) {
                                     loop.quit();
                                 }
                             });
            QTimer::singleShot(kConnectTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        connected = d->state() == QCanBusDevice::ConnectedState;
    });
    std::lock_guard qlock(ch->mutex);
    ch->started = connected;
    return connected ? 1 : 0;
}

std::uint32_t QtCanBusAdapter::resetCan(std::uint32_t, std::uint32_t deviceIndex,
                                        std::uint32_t channel) {
    std::lock_guard lock(m_impl->deviceMutex);
    if (!m_impl->open || deviceIndex != 0 || channel >= m_impl->channels.size()) {
        return 0;
    }
    Impl::Channel* ch = m_impl->channels[channel].get();
    m_impl->run([&] { ch->device->disconnectDevice(); });
    std::lock_guard qlock(ch->mutex);
    ch->started = false;
    ch->queue.clear();
    ch->arrived.notify_all();
    return 1;
}

std::uint32_t QtCanBusAdapter::transmit(std::uint32_t, std::uint32_t deviceIndex,
                                        std::uint32_t channel, const CanFrameRecord* frames,
                                        std::uint32_t count) {
    Impl::Channel* ch = nullptr;
    {
        std::lock_guard lock(m_impl->deviceMutex);
        if (!m_impl->open || deviceIndex != 0 || channel >= m_impl->channels.size()) {
            return 0;
        }
        ch = m_impl->channels[channel].get();
    }
    {
        std::lock_guard qlock(ch->mutex);
        if (!ch->started || ch->config.mode == 1) {
            return 0;
        }
    }
    std::uint32_t sent = 0;
    m_impl->run([&] {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (ch->device && ch->device->writeFrame(toQt(frames[i]))) {
                ++sent;
            }
        }
    });
    return sent;
}

std::uint32_t QtCanBusAdapter::receive(std::uint32_t, std::uint32_t deviceIndex,
                                       std::uint32_t channel, CanFrameRecord* buffer,
                                       std::uint32_t capacity, std::int32_t waitMs) {
    Impl::Channel* ch = nullptr;
    {
        std::lock_guard lock(m_impl->deviceMutex);
        if (!m_impl->open || deviceIndex != 0 || channel >= m_impl->channels.size()) {
            return kVciError;
        }
        ch = m_impl->channels[channel].get();
    }
    std::unique_lock qlock(ch->mutex);
    if (!ch->started) {
        return 0;
    }
    ch->arrived.wait_for(qlock, std::chrono::milliseconds(std::max(waitMs, 0)),
                         [&] { return !ch->queue.empty() || !ch->started; });
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, ch->queue.size()));
    std::copy_n(ch->queue.begin(), n, buffer);
    ch->queue.erase(ch->queue.begin(), ch->queue.begin() + n);
    return n;
}

std::uint32_t QtCanBusAdapter::readBoardInfo(std::uint32_t, std::uint32_t deviceIndex,
                                             BoardInfo& info) {
    std::lock_guard lock(m_impl->deviceMutex);
    if (!m_impl->open || deviceIndex != 0) {
        return 0;
    }
    std::vector<std::string> names;
    for (const auto& ch : m_impl->channels) {
        names.push_back(ch->name);
    }
    info = BoardInfo{};
    copyBoardText(info.hwType, sizeof info.hwType,
                  backendDescription("Qt " + m_impl->plugin, names));
    return 1;
}

std::uint32_t QtCanBusAdapter::readErrInfo(std::uint32_t, std::uint32_t deviceIndex,
                                           std::uint32_t channel, ErrorInfo& error) {
    std::lock_guard lock(m_impl->deviceMutex);
    if (!m_impl->open || deviceIndex != 0 || channel >= m_impl->channels.size()) {
        return 0;
    }
    error = ErrorInfo{};
    return 1;
}

std::uint32_t QtCanBusAdapter::getReference(std::uint32_t, std::uint32_t deviceIndex, std::uint32_t,
                                            std::uint32_t refType, void* data) {
    std::lock_guard lock(m_impl->deviceMutex);
    return m_impl->open && deviceIndex == 0 ? m_impl->registers.read(refType, data) : 0;
}

std::uint32_t QtCanBusAdapter::setReference(std::uint32_t, std::uint32_t deviceIndex, std::uint32_t,
                                            std::uint32_t refType, void* data) {
    std::lock_guard lock(m_impl->deviceMutex);
    return m_impl->open && deviceIndex == 0 ? m_impl->registers.write(refType, data) : 0;
}

std::uint64_t QtCanBusAdapter::droppedFrames(std::uint32_t channel) const {
    if (channel >= m_impl->channels.size()) {
        return 0;
    }
    std::lock_guard lock(m_impl->channels[channel]->mutex);
    return m_impl->channels[channel]->dropped +
           m_impl->channels[channel]->health.snapshot().overruns;
}

BusHealth QtCanBusAdapter::busHealth(std::uint32_t channel) const {
    if (channel >= m_impl->channels.size()) {
        return {};
    }
    Impl::Channel* ch = m_impl->channels[channel].get();
    std::unique_lock lock(m_impl->deviceMutex, std::try_to_lock);
    if (lock.owns_lock() && m_impl->open) {
        // A plugin that knows the controller's state is asked for it now.
        m_impl->run([ch] {
            if (ch->device && ch->device->state() == QCanBusDevice::ConnectedState &&
                ch->device->hasBusStatus()) {
                const ControllerState state = stateFromQt(ch->device->busStatus());
                if (state != ControllerState::Unknown) {
                    ch->health.setState(state);
                }
            }
        });
    }
    return ch->health.snapshot();
}

void registerQtCanBusBackend() {
    registerQtDriverFactory([](const std::string& plugin,
                               const std::vector<std::string>& interfaces, std::string& error) {
        return std::shared_ptr<CanDriver>(QtCanBusAdapter::create(plugin, interfaces, error));
    });
}

std::string QtCanBusAdapter::lastError() const {
    return m_impl->failure.text();
}

}  // namespace tarvelo
