/*
 * Puts one Qt Serial Bus plugin behind the CAN driver interface. Each named interface becomes one
 * QCanBusDevice and one channel, numbered in the order the interfaces were given, all under device
 * index 0. Every device call runs in a helper QThread through Impl::run, which blocks the caller
 * until the call has finished. On that thread, the devices' framesReceived signal makes take
 * convert, filter and timestamp frames into each channel's bounded queue, and receive takes them
 * out under the channel's mutex. The calls must come in order: create, openDevice, initCan or
 * configure, startCan, then transmit and receive; closeDevice or resetCan stop a channel and wake
 * any readers waiting on it.
 */
#include "can/qtcanbus/qt_can_bus_adapter.h"
#include "can/backend_support.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusDeviceInfo>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "can/acceptance_filter.h"
#include "can/bit_timing.h"
#include "can/driver_factory.h"
#include "can/vci_backend.h"

namespace tarvelo {

namespace {

// How long startCan waits for a device that is still connecting to report that it is connected or
// unconnected.
constexpr int kConnectTimeoutMs = 5000;

// Wall-clock nanoseconds since 1970, not steady_clock time, so that host times can be compared
// with plugin stamps that also count from 1970.
std::int64_t hostNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A plugin's stamp within a day of the host's clock is a time since 1970 (SocketCAN's
// kernel stamps); others count from somewhere of their own and are put on the host's
// clock at the first frame.
constexpr std::int64_t kEpochStampWindowNs = 86'400'000'000'000;

}  // namespace

// Builds a Qt frame for writeFrame. The id is masked to 29 or 11 bits according to kExtended, so
// 0x12345 without that flag goes out as 0x345. The payload is cut to 8 or 64 bytes. An FD frame is
// never sent as a remote request, and BRS and ESI are set only on FD frames.
QCanBusFrame qtFrameOf(const CanFrame& f) {
    const bool fd = f.has(trace::kFd);
    const bool remote = f.has(trace::kRemote) && !fd;
    const std::uint8_t len = std::min<std::uint8_t>(f.length, fd ? 64 : 8);
    QCanBusFrame q(f.has(trace::kExtended) ? (f.id & 0x1FFFFFFF) : (f.id & 0x7FF),
                   remote ? QByteArray(len, '\0')  // a remote frame carries its length only
                          : QByteArray(reinterpret_cast<const char*>(f.data.data()), len));
    q.setExtendedFrameFormat(f.has(trace::kExtended));
    if (remote) {
        q.setFrameType(QCanBusFrame::RemoteRequestFrame);
    }
    if (fd) {
        q.setFlexibleDataRateFormat(true);
        q.setBitrateSwitch(f.has(trace::kBrs));
        q.setErrorStateIndicator(f.has(trace::kEsi));
    }
    return q;
}

// The frame time is still on the plugin's own clock here: 3 s and 250 µs become 3'000'250'000 ns.
// take moves it onto the host's clock afterwards.
CanFrame frameOfQt(const QCanBusFrame& q, std::uint32_t channel) {
    CanFrame f;
    f.channel = static_cast<std::uint8_t>(channel);
    const QCanBusFrame::TimeStamp ts = q.timeStamp();
    f.timeNs = ts.seconds() * 1'000'000'000 + ts.microSeconds() * 1'000;
    // An error frame keeps Qt's error flags as its id and up to 8 payload bytes, with length and
    // DLC fixed at 8, and returns before any of the id and flag handling for data frames.
    if (q.frameType() == QCanBusFrame::ErrorFrame) {
        // SocketCAN's layout: the class bits, then its data bytes.
        f.id = static_cast<std::uint32_t>(q.error().toInt());
        f.flags = trace::kError;
        f.length = f.dlc = 8;
        const QByteArray payload = q.payload();
        std::memcpy(f.data.data(), payload.constData(),
                    static_cast<std::size_t>(std::min<qsizetype>(payload.size(), 8)));
        return f;
    }
    f.id = q.frameId() & (q.hasExtendedFrameFormat() ? 0x1FFFFFFFu : 0x7FFu);
    const bool fd = q.hasFlexibleDataRateFormat();
    // Only a classic frame can be a remote request; an FD frame that claims to be one is treated
    // as data.
    const bool remote = q.frameType() == QCanBusFrame::RemoteRequestFrame && !fd;
    f.flags = static_cast<std::uint8_t>((q.hasExtendedFrameFormat() ? trace::kExtended : 0) |
                                        (remote ? trace::kRemote : 0) | (fd ? trace::kFd : 0) |
                                        (fd && q.hasBitrateSwitch() ? trace::kBrs : 0) |
                                        (fd && q.hasErrorStateIndicator() ? trace::kEsi : 0));
    const QByteArray payload = q.payload();
    const auto size = static_cast<std::uint8_t>(std::min<qsizetype>(payload.size(), fd ? 64 : 8));
    // An FD payload between FD lengths goes on the wire padded up; so it is shown.
    f.length = fd ? trace::fdLengthOfDlc(trace::dlcOfLength(size)) : size;
    // For a classic frame the DLC equals the length (0 to 8). For an FD frame it is the code for
    // the padded length.
    f.dlc = fd ? trace::dlcOfLength(f.length) : f.length;
    // A remote frame carries no data, so its data bytes stay zero.
    if (!remote) {
        std::memcpy(f.data.data(), payload.constData(), size);
    }
    return f;
}

// Passes the error class and the data bytes to the counter behind the channel's bus health.
void takeQtErrorFrame(const QCanBusFrame& frame, BusHealthCounter& health) {
    // The error flags are SocketCAN's class bits, the payload its data bytes.
    const QByteArray payload = frame.payload();
    health.errorFrame(static_cast<std::uint32_t>(frame.error().toInt()),
                      reinterpret_cast<const std::uint8_t*>(payload.constData()),
                      static_cast<std::size_t>(payload.size()));
}

// Qt's Error status maps to error passive. Unknown falls through to ControllerState::Unknown,
// which busHealth ignores.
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
    // The helper thread fills the queue while callers of receive and transmit read `started` and
    // the queue, so both are only used under `mutex`.
    struct Channel {
        std::string name;
        QCanBusDevice* device = nullptr;  // lives in the helper thread
        ChannelConfig config{};
        bool initialised = false;
        bool started = false;
        std::mutex mutex;  // guards the queue, the counters and `started`
        std::condition_variable arrived;
        std::deque<CanFrame> queue;
        std::uint64_t dropped = 0;
        // Fixed at the first stamped frame and never reset, so later stamps keep their spacing
        // relative to it.
        bool stamped = false;
        std::int64_t stampOffsetNs = 0;
        BusHealthCounter health;  // from error frames and the device's bus status
    };

    std::string plugin;
    std::vector<std::unique_ptr<Channel>> channels;
    QThread thread;
    // The receiver for the blocking calls made through run and for the framesReceived connections,
    // so both execute in the helper thread.
    QObject* context = nullptr;  // lives in the helper thread; calls are queued to it
    // Serialises openDevice, closeDevice, configure, startCan and resetCan, and guards `open`.
    std::mutex deviceMutex;
    FailureReason failure;
    bool open = false;
    std::chrono::steady_clock::time_point openedAt{};
    std::int64_t openedAtNs = 0;  // the host's clock at open
    LocalRegisters registers;
    std::vector<bool> fdCapable;  // per interface, as the plugin lists it

    // Runs `fn` in the helper thread and waits for it.
    template <class Fn>
    void run(Fn&& fn) {
        // BlockingQueuedConnection returns only after the lambda has run in the helper thread, so
        // references captured by [&] stay valid throughout. For the same reason run must not be
        // called from the helper thread itself.
        QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    }

    // Helper thread: the device's new frames into the channel's queue.
    void take(Channel& ch, std::uint32_t index) {
        // Reads everything the device has buffered. The host time is read once per batch, so
        // unstamped frames in one batch share one time.
        const QList<QCanBusFrame> frames = ch.device->readAllFrames();
        const std::int64_t now = hostNowNs();
        // The channel lock is taken only after the device read, so readFrames never holds up
        // receivers.
        std::lock_guard lock(ch.mutex);
        for (const QCanBusFrame& q : frames) {
            const bool error = q.frameType() == QCanBusFrame::ErrorFrame;
            if (error) {
                // An error frame updates the channel's health and is then still queued as a frame.
                // Error frames skip the acceptance filter below.
                takeQtErrorFrame(q, ch.health);  // the channel's health, and a frame below
            } else if (!q.isValid()) {
                continue;
            }
            CanFrame f = frameOfQt(q, index);
            // Data frames that fail the accCode/accMask filter are dropped before they are stamped
            // or queued.
            if (!error && !acceptancePasses(ch.config.init.accCode, ch.config.init.accMask, f)) {
                continue;
            }
            // The plugin's stamp keeps its spacing: since 1970 as it is, or anchored to
            // the host's clock at the first frame; without one, the time of arrival.
            const std::int64_t stamp = f.timeNs;
            if (stamp > 0) {
                if (!ch.stamped) {
                    // If the plugin counts from its own start and the first stamp is 5 s at host
                    // time T, the offset is T − 5 s, so a later stamp of 5.010 s becomes T + 10
                    // ms. A stamp within a day of host time is taken as already being since 1970,
                    // and the offset is 0.
                    const bool epoch = std::abs(now - stamp) < kEpochStampWindowNs;
                    ch.stampOffsetNs = epoch ? 0 : now - stamp;
                    ch.stamped = true;
                }
                f.timeNs = stamp + ch.stampOffsetNs;
            } else {
                f.timeNs = now;
            }
            // Counts in 100 µs steps since open: a frame stamped 2.5 ms after openDevice gets 25,
            // and a frame stamped before open gets 0.
            f.deviceTicks = static_cast<std::uint32_t>(
                std::max<std::int64_t>(f.timeNs - openedAtNs, 0) / 100'000);
            // When the queue is full the oldest frame is dropped and counted, so the newest frames
            // are the ones kept.
            if (ch.queue.size() >= kQueueCapacity) {
                ch.queue.pop_front();
                ++ch.dropped;
            }
            ch.queue.push_back(f);
        }
        // Wakes callers waiting in receive.
        ch.arrived.notify_all();
    }

    // Returns nullptr unless the adapter is open, the device index is 0 and the channel exists.
    // Channel objects last as long as the adapter, so the pointer stays usable after the lock is
    // released.
    Channel* channel(std::uint32_t deviceIndex, std::uint32_t index) {
        std::lock_guard lock(deviceMutex);
        return open && deviceIndex == 0 && index < channels.size() ? channels[index].get()
                                                                   : nullptr;
    }
};

std::shared_ptr<QtCanBusAdapter> QtCanBusAdapter::create(const std::string& plugin,
                                                         const std::vector<std::string>& interfaces,
                                                         std::string& error) {
    // An unknown plugin fails with the list of installed plugins, so the caller can see what is
    // available.
    if (!QCanBus::instance()->plugins().contains(QString::fromStdString(plugin))) {
        error = "no Qt Serial Bus plugin '" + plugin + "' (installed: " +
                QCanBus::instance()->plugins().join(QStringLiteral(", ")).toStdString() + ")";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->plugin = plugin;
    const QList<QCanBusDeviceInfo> listed =
        QCanBus::instance()->availableDevices(QString::fromStdString(plugin));
    // Every name gets a channel, even one the plugin does not list. A channel is FD-capable only
    // when a listed device has exactly that name and reports flexible data rate.
    for (const std::string& name : interfaces) {
        impl->channels.push_back(std::make_unique<Impl::Channel>());
        impl->channels.back()->name = name;
        bool fd = false;
        for (const QCanBusDeviceInfo& info : listed) {
            fd = fd || (info.name() == QString::fromStdString(name) && info.hasFlexibleDataRate());
        }
        impl->fdCapable.push_back(fd);
    }
    // The context is moved to the thread before the thread starts. When the thread finishes,
    // deleteLater deletes the context there.
    impl->context = new QObject;
    impl->context->moveToThread(&impl->thread);
    QObject::connect(&impl->thread, &QThread::finished, impl->context, &QObject::deleteLater);
    impl->thread.setObjectName(QStringLiteral("qtcanbus"));
    impl->thread.start();
    return std::shared_ptr<QtCanBusAdapter>(new QtCanBusAdapter(std::move(impl)));
}

QtCanBusAdapter::QtCanBusAdapter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The devices are disconnected and deleted in the helper thread, where they live. quit then ends
// that thread's event loop, the finished signal deletes the context, and wait joins the thread.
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

// Only one open is allowed at a time. Opening is all or nothing: the first failing interface's
// reason is kept, and if any interface fails, every device made in this call is deleted and 0 is
// returned.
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
        for (std::uint32_t index = 0; index < m_impl->channels.size(); ++index) {
            Impl::Channel* ch = m_impl->channels[index].get();
            QString why;
            // The device is created inside the helper thread, so it belongs to that thread and its
            // signals are delivered there.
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
            // With the context as receiver, take runs in the helper thread for each batch of
            // frames, and `index` becomes the channel number of those frames.
            QObject::connect(ch->device, &QCanBusDevice::framesReceived, m_impl->context,
                             [this, ch, index] { m_impl->take(*ch, index); });
        }
        if (!ok) {
            for (auto& ch : m_impl->channels) {
                delete ch->device;
                ch->device = nullptr;
            }
        }
    });
    // The open time is recorded as the base for deviceTicks, and the health counters start again
    // from zero.
    if (ok) {
        m_impl->open = true;
        m_impl->openedAt = std::chrono::steady_clock::now();
        m_impl->openedAtNs = hostNowNs();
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
    // Setting `started` to false and notifying wakes any receive waiting on the channel, which
    // then finds an empty queue and returns 0.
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
    // Once `open` is false, channel() returns nullptr, so transmit and receive fail from here on.
    m_impl->open = false;
    return 1;
}

std::uint32_t QtCanBusAdapter::initCan(std::uint32_t, std::uint32_t deviceIndex,
                                       std::uint32_t channel, const ChannelInitConfig& config) {
    // Wraps the init settings in a ChannelConfig and sends them through configure; any failure
    // returns 0.
    return configure({0, deviceIndex}, channel, ChannelConfig{config}) ? 1 : 0;
}

bool QtCanBusAdapter::configure(DeviceId d, std::uint32_t channel, const ChannelConfig& config) {
    std::lock_guard lock(m_impl->deviceMutex);
    if (!m_impl->open || d.index != 0 || channel >= m_impl->channels.size()) {
        m_impl->failure.fail("no Qt Serial Bus interface is open for CAN" +
                             std::to_string(channel + 1));
        return false;
    }
    Impl::Channel* ch = m_impl->channels[channel].get();
    // An FD setup is refused before the device is touched when the plugin did not list this
    // interface as FD.
    if (config.fd && !m_impl->fdCapable[channel]) {
        m_impl->failure.fail("the " + m_impl->plugin + " plugin does not list " + ch->name +
                             " as a CAN FD interface");
        return false;
    }
    m_impl->run([&] {
        // The device is left unconnected, so startCan has to connect it again with the new
        // parameters.
        if (ch->device->state() != QCanBusDevice::UnconnectedState) {
            ch->device->disconnectDevice();
        }
        // Uses the given bit rate, or else one derived from timing0 and timing1. It is rounded to
        // the nearest integer, so 499999.6 becomes 500000.
        const double rate = config.bitRate > 0
                                ? config.bitRate
                                : bitRateFromTiming(config.init.timing0, config.init.timing1);
        ch->device->setConfigurationParameter(QCanBusDevice::BitRateKey,
                                              QVariant(static_cast<int>(rate + 0.5)));
        ch->device->setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(config.fd));
        if (config.fd && config.dataBitRate > 0) {
            ch->device->setConfigurationParameter(QCanBusDevice::DataBitRateKey,
                                                  QVariant(static_cast<int>(config.dataBitRate)));
        }
        // Every error frame the plugin can report (those that cannot ignore it).
        ch->device->setConfigurationParameter(
            QCanBusDevice::ErrorFilterKey,
            QVariant::fromValue(QCanBusFrame::FrameErrors(QCanBusFrame::AnyError)));
    });
    // After a configure the channel is not started and its queue is empty, so startCan must
    // follow.
    std::lock_guard qlock(ch->mutex);
    ch->config = config;
    ch->initialised = true;
    ch->started = false;
    ch->queue.clear();
    return true;
}

// FD is reported only when every interface is FD-capable, and no interfaces means no FD. Times are
// in microseconds.
BackendCapabilities QtCanBusAdapter::capabilities() const {
    BackendCapabilities caps;
    caps.channels = static_cast<std::uint32_t>(m_impl->channels.size());
    caps.fd =
        !m_impl->fdCapable.empty() &&
        std::all_of(m_impl->fdCapable.begin(), m_impl->fdCapable.end(), [](bool fd) { return fd; });
    caps.timeSource = TimeSource::Adapter;
    caps.timeResolutionNs = 1'000;  // Qt's frame times are in microseconds
    return caps;
}

std::uint32_t QtCanBusAdapter::startCan(std::uint32_t, std::uint32_t deviceIndex,
                                        std::uint32_t channel) {
    std::lock_guard lock(m_impl->deviceMutex);
    if (!m_impl->open || deviceIndex != 0 || channel >= m_impl->channels.size()) {
        return 0;
    }
    Impl::Channel* ch = m_impl->channels[channel].get();
    // A channel that was never configured cannot be started.
    if (!ch->initialised) {
        return 0;
    }
    bool connected = false;
    // Frames are only sent once the device says it is connected.
    m_impl->run([&] {
        QCanBusDevice* d = ch->device;
        // connectDevice may finish at once or only later. If it returns false, `connected` stays
        // false.
        if (d->state() == QCanBusDevice::UnconnectedState && !d->connectDevice()) {
            return;
        }
        if (d->state() != QCanBusDevice::ConnectedState) {
            // A local event loop in the helper thread waits for a stateChanged signal to connected
            // or unconnected, or for the timer, so the caller is blocked for at most
            // kConnectTimeoutMs.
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
        // The device's state at the end, however the wait finished, decides the result.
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
    // The device is only disconnected, not deleted, and `initialised` and the config are kept, so
    // startCan can reconnect without another configure.
    m_impl->run([&] { ch->device->disconnectDevice(); });
    std::lock_guard qlock(ch->mutex);
    ch->started = false;
    ch->queue.clear();
    ch->arrived.notify_all();
    return 1;
}

std::size_t QtCanBusAdapter::transmit(DeviceId d, std::uint32_t channel, const CanFrame* frames,
                                      std::size_t count) {
    // Looks the channel up without keeping deviceMutex held while the frames are written.
    Impl::Channel* ch = m_impl->channel(d.index, channel);
    if (!ch) {
        return 0;
    }
    bool fd = false;
    {
        std::lock_guard qlock(ch->mutex);
        // Nothing is sent while the channel is stopped or listen-only. The FD setting is copied
        // under the lock, so the helper thread does not need it.
        if (!ch->started || ch->config.listenOnly()) {
            return 0;
        }
        fd = ch->config.fd;
    }
    std::size_t sent = 0;
    m_impl->run([&] {
        // Sending stops at the first frame that cannot be sent. If the 4th of 10 frames is
        // refused, 3 is returned and the caller can resend the rest.
        for (std::size_t i = 0; i < count; ++i) {
            // A classic channel takes no FD frame: it would go out cut or not at all.
            if (!ch->device || (frames[i].has(trace::kFd) && !fd) ||
                !ch->device->writeFrame(qtFrameOf(frames[i]))) {
                break;
            }
            ++sent;
        }
    });
    return sent;
}

std::uint32_t QtCanBusAdapter::transmit(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                        std::uint32_t channel, const CanFrameRecord* frames,
                                        std::uint32_t count) {
    return transmitRecords(deviceType, deviceIndex, channel, frames, count);
}

std::size_t QtCanBusAdapter::receive(DeviceId d, std::uint32_t channel, CanFrame* out,
                                     std::size_t capacity, std::int32_t waitMs) {
    Impl::Channel* ch = m_impl->channel(d.index, channel);
    if (!ch) {
        return 0;
    }
    std::unique_lock qlock(ch->mutex);
    if (!ch->started) {
        return 0;
    }
    // A negative wait becomes 0, which only checks the queue. The wait ends when a frame arrives
    // or the channel stops, and the predicate also covers spurious wakeups. Frames are then taken
    // oldest first: with 5 queued and a capacity of 3, 3 are returned and 2 stay queued.
    ch->arrived.wait_for(qlock, std::chrono::milliseconds(std::max(waitMs, 0)),
                         [&] { return !ch->queue.empty() || !ch->started; });
    const std::size_t n = std::min(capacity, ch->queue.size());
    std::copy_n(ch->queue.begin(), n, out);
    ch->queue.erase(ch->queue.begin(), ch->queue.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::uint32_t QtCanBusAdapter::receive(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                       std::uint32_t channel, CanFrameRecord* buffer,
                                       std::uint32_t capacity, std::int32_t waitMs) {
    // A channel that is not open gives kVciError rather than 0.
    if (!m_impl->channel(deviceIndex, channel)) {
        return kVciError;
    }
    // An FD frame read here counts as lost to this caller.
    std::uint64_t fdLeftOut = 0;
    const std::uint32_t kept =
        receiveRecords(deviceType, deviceIndex, channel, buffer, capacity, waitMs, &fdLeftOut);
    // Frames that receiveRecords reports as left out are added to the channel's dropped count, so
    // droppedFrames includes them.
    if (fdLeftOut > 0) {
        Impl::Channel* ch = m_impl->channels[channel].get();
        std::lock_guard qlock(ch->mutex);
        ch->dropped += fdLeftOut;
    }
    return kept;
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
    // info is cleared first; only hwType is filled, with a description built from the plugin and
    // interface names.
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
    // While the channel is open, an all-zero ErrorInfo is returned.
    error = ErrorInfo{};
    return 1;
}

std::uint32_t QtCanBusAdapter::getReference(std::uint32_t, std::uint32_t deviceIndex, std::uint32_t,
                                            std::uint32_t refType, void* data) {
    std::lock_guard lock(m_impl->deviceMutex);
    // References are read from the local registers only while the adapter is open and the device
    // index is 0; otherwise the result is 0.
    return m_impl->open && deviceIndex == 0 ? m_impl->registers.read(refType, data) : 0;
}

std::uint32_t QtCanBusAdapter::setReference(std::uint32_t, std::uint32_t deviceIndex, std::uint32_t,
                                            std::uint32_t refType, void* data) {
    std::lock_guard lock(m_impl->deviceMutex);
    return m_impl->open && deviceIndex == 0 ? m_impl->registers.write(refType, data) : 0;
}

// Adds frames dropped from the queue, including those counted by the record receive, to the
// overruns in the health counter. Neither deviceMutex nor open is checked, because the channel
// list never changes after create.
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
    // If another call holds deviceMutex, such as a startCan waiting up to 5 s, the last snapshot
    // is returned at once without asking the device.
    std::unique_lock lock(m_impl->deviceMutex, std::try_to_lock);
    if (lock.owns_lock() && m_impl->open) {
        // A plugin that knows the controller's state is asked for it now.
        m_impl->run([ch] {
            if (ch->device && ch->device->state() == QCanBusDevice::ConnectedState &&
                ch->device->hasBusStatus()) {
                const ControllerState state = stateFromQt(ch->device->busStatus());
                // An Unknown status leaves the state already learnt from error frames unchanged.
                if (state != ControllerState::Unknown) {
                    ch->health.setState(state);
                }
            }
        });
    }
    return ch->health.snapshot();
}

// Registers a factory that builds an adapter from a plugin name and a list of interface names,
// reporting a failure through `error`.
void registerQtCanBusBackend() {
    registerQtDriverFactory([](const std::string& plugin,
                               const std::vector<std::string>& interfaces, std::string& error) {
        return std::shared_ptr<CanDriver>(QtCanBusAdapter::create(plugin, interfaces, error));
    });
}

// The text of the most recent failure recorded through failure.fail.
std::string QtCanBusAdapter::lastError() const {
    return m_impl->failure.text();
}

}  // namespace tarvelo
