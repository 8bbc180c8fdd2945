/*
 * Drives SLCAN adapters, with one Port per channel holding its serial line, decoder, frame queue
 * and mutex. Commands are written whole by writeLine and answered by pumping the line for up to
 * kAnswerTimeout. pump decodes every byte read and hands frames to keepFrame, so frames that
 * arrive while a command waits are queued. The expected order is openDevice (lines and clocks),
 * initCan (close, rate, filters), then startCan (O or L); receive and transmit work only while
 * started. A frame line cut midway marks the port lost, which blocks sends and commands until
 * initCan ends that line with CRs.
 */
#include "can/slcan/slcan_adapter.h"
#include "can/backend_support.h"
#include "can/slcan/serial_line.h"
#include "can/vci_backend.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace tarvelo {

// Per-channel state. lastStamp, stampBaseMs and stampWrapMs turn the adapter's wrapping stamps
// into a running time; version and serial are filled by pump from the answers to V and N.
struct SlcanAdapter::Port {
    std::string path;
    std::uint32_t baud = 0;
    std::unique_ptr<SerialLine> line;
    std::mutex mutex;
    SlcanDecoder decoder;
    std::uint32_t index = 0;  // 0 = CAN1
    std::deque<CanFrame> queue;
    // Frames pushed out of a full queue by keepFrame; this count only ever grows.
    std::uint64_t dropped = 0;
    bool listenOnly = false;
    // Set by startCan and cleared by initCan, resetCan and closeDevice; receive and transmit
    // return 0 while it is false.
    bool started = false;
    // Empty until the first stamped frame; closeDevice clears it so the next open anchors the
    // stamps again.
    std::optional<std::uint16_t> lastStamp;
    std::int64_t stampBaseMs = 0;
    std::int64_t stampWrapMs = 0;
    std::string version;
    std::string serial;
    // A frame line that could not be finished left the line mid-frame: nothing more
    // is sent until the next initialisation puts it back in step.
    bool lost = false;
    // The status flags: asked for now and then while the channel runs ("F"), until
    // the adapter refuses the command.
    BusHealthCounter health;
    // Its default value lies far in the past, so the first readErrInfo on a started channel asks
    // at once.
    std::chrono::steady_clock::time_point lastStatusAsk{};
    // True from a whole "F" line until its Status or Error answer; an Error that arrives while it
    // is true counts as the refusal of F.
    bool statusAsked = false;
    bool statusUnsupported = false;
};

namespace {

// NotStarted means no byte reached the line, so the stream is still in step; Broken means a
// partial line is out.
enum class LineWrite { Whole, NotStarted, Broken };

// Writes one frame line whole or not at all. The line gets `startWait` to begin
// (a line that takes nothing for that long is not waited for); once its first byte
// is out, it is finished, however long that takes up to `finishBound`.
LineWrite writeLine(SerialLine& serial, const std::string& line,
                    std::chrono::milliseconds startWait, std::chrono::milliseconds finishBound) {
    std::size_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    while (done < line.size()) {
        const long n = serial.writeSome(line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A line error before any byte counts as NotStarted, because nothing partial went out.
        if (n < 0) {
            return done == 0 ? LineWrite::NotStarted : LineWrite::Broken;
        }
        // Both deadlines run from the same start. For example, with startWait 100 ms and
        // finishBound 10 s, a line that takes nothing for 100 ms gives NotStarted; after 3 of 20
        // bytes, it keeps trying until 10 s have passed.
        const auto limit = start + (done == 0 ? startWait : finishBound);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limit - std::chrono::steady_clock::now());
        // While a started line is still within finishBound, a failed wait just loops back to
        // writeSome.
        if (left.count() <= 0 || !serial.waitWritable(left)) {
            if (done == 0) {
                return LineWrite::NotStarted;
            }
            if (std::chrono::steady_clock::now() >= start + finishBound) {
                return LineWrite::Broken;
            }
        }
    }
    return LineWrite::Whole;
}

// Unlike writeLine, this has no start or finish phase: any 100 ms without room ends it with false,
// even midway.
bool writeAll(SerialLine& serial, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long n = serial.writeSome(bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (!serial.waitWritable(std::chrono::milliseconds(100))) {
            return false;  // a line that takes nothing for 100 ms is not waited for
        }
    }
    return true;
}

// "1" and "0" of "V1013" give 0x0100: the version as the device-information dialog
// shows it, V1.00.
std::uint16_t versionFromDigits(char major, char minor) {
    // Maps one hexadecimal digit, upper case only; any other character gives 0.
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0);
    };
    // For example, the digits '2' and 'A' give (2<<8)|(10<<4) = 0x02A0.
    return static_cast<std::uint16_t>((value(major) << 8) | (value(minor) << 4));
}

}  // namespace

// Position in `ports` is the channel index, so ports[0] is CAN1. A port with no matching baud
// entry gets 115200; for example, ports {a,b} with baud {500000} run b at 115200.
SlcanAdapter::SlcanAdapter(std::vector<std::string> ports, std::vector<std::uint32_t> baud) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
        auto p = std::make_unique<Port>();
        p->index = static_cast<std::uint32_t>(i);
        p->path = ports[i];
        p->baud = i < baud.size() ? baud[i] : 115200;
        m_ports.push_back(std::move(p));
    }
}

#ifndef _WIN32
// The empty paths are replaced with "fd N". m_adoptedLines makes openDevice skip opening and
// closeDevice keep the lines.
std::shared_ptr<SlcanAdapter> SlcanAdapter::fromOpenLines(std::vector<int> fds) {
    auto adapter = std::make_shared<SlcanAdapter>(std::vector<std::string>(fds.size()),
                                                  std::vector<std::uint32_t>{});
    for (std::size_t i = 0; i < fds.size(); ++i) {
        adapter->m_ports[i]->line = adoptSerialLine(fds[i]);
        adapter->m_ports[i]->path = "fd " + std::to_string(fds[i]);
    }
    adapter->m_adoptedLines = true;
    return adapter;
}
#endif

SlcanAdapter::~SlcanAdapter() = default;

// Gives nullptr unless the device is open, deviceIndex is 0 and the channel exists. The pointer
// stays usable after the lock is released because m_ports is filled only in the constructor.
SlcanAdapter::Port* SlcanAdapter::port(std::uint32_t deviceIndex, std::uint32_t channel) {
    std::lock_guard lock(m_deviceMutex);
    if (!m_open || deviceIndex != 0 || channel >= m_ports.size()) {
        return nullptr;
    }
    return m_ports[channel].get();
}

void SlcanAdapter::keepFrame(Port& p, SlcanEvent& event) {
    std::int64_t sinceOpenNs = 0;
    std::int64_t openedAtWallNs = 0;
    {
        std::lock_guard lock(m_deviceMutex);
        sinceOpenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - m_openedAt)
                          .count();
        openedAtWallNs = m_openedAtWallNs;
    }
    const std::int64_t sinceOpenMs = sinceOpenNs / 1'000'000;
    std::int64_t ms = sinceOpenMs;
    if (event.timestampMs) {
        // The adapter's millisecond stamp wraps every minute: unwrapped and anchored
        // to our clock at the first frame, it keeps the adapter's finer spacing.
        const std::uint16_t stamp = *event.timestampMs;
        // The first stamp anchors the base. For example, a first frame 5000 ms after open with
        // stamp 59000 gives base -54000. A later stamp of 200 is lower, so one 60000 wrap is
        // added: -54000+60000+200 = 6200 ms, which is 1200 ms after the first frame.
        if (!p.lastStamp) {
            p.stampBaseMs = sinceOpenMs - stamp;
        } else if (stamp < *p.lastStamp) {
            p.stampWrapMs += 60'000;
        }
        p.lastStamp = stamp;
        ms = p.stampBaseMs + p.stampWrapMs + stamp;
    }
    CanFrame frame = frameOfRecord(event.frame, p.index);
    // Ticks are tenths of a millisecond: 6200 ms gives 62000. A negative time is clamped to 0.
    frame.deviceTicks = static_cast<std::uint32_t>(std::max<std::int64_t>(ms, 0) * 10);
    // A stamped frame is placed at the wall clock at open plus its unwrapped stamp; an unstamped
    // one at the wall clock at open plus the steady-clock time since open.
    frame.timeNs = openedAtWallNs + (event.timestampMs ? ms * 1'000'000 : sinceOpenNs);
    // A full queue drops its oldest frame to make room, so the newest frames are kept.
    if (p.queue.size() >= kQueueCapacity) {
        p.queue.pop_front();
        ++p.dropped;
    }
    p.queue.push_back(frame);
}

// Waits only for the first bytes, then reads until readSome gives 0 or -1. New events are appended
// to the caller's vector, and every event in it is then handled, including any the caller already
// had.
void SlcanAdapter::pump(Port& p, std::chrono::milliseconds wait, std::vector<SlcanEvent>& events) {
    if (!p.line || !p.line->waitReadable(wait)) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const long n = p.line->readSome(buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        p.decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), events);
    }
    for (SlcanEvent& e : events) {
        if (e.kind == SlcanEvent::Kind::Frame) {
            keepFrame(p, e);
        } else if (e.kind == SlcanEvent::Kind::Version) {
            p.version = e.text;
        } else if (e.kind == SlcanEvent::Kind::Serial) {
            p.serial = e.text;
        } else if (e.kind == SlcanEvent::Kind::Status) {
            // A Status answer clears the pending flag, so readErrInfo can ask again after
            // kStatusInterval.
            p.statusAsked = false;
            takeStatus(p, e.status);
        } else if (e.kind == SlcanEvent::Kind::Error && p.statusAsked) {
            p.statusAsked = false;
            p.statusUnsupported = true;
        }
    }
}

// Each flag adds one error of its kind, and an overrun also adds an overrun that framesLost
// counts. Passive takes precedence over Warning, and neither flag means Active.
void SlcanAdapter::takeStatus(Port& p, std::uint8_t flags) {
    if (flags & kSlcanStatusBusError) {
        p.health.error(BusErrorKind::Other);
    }
    if (flags & kSlcanStatusArbitrationLost) {
        p.health.error(BusErrorKind::ArbitrationLost);
    }
    if (flags & kSlcanStatusOverrun) {
        p.health.error(BusErrorKind::Controller);
        p.health.overrun();
    }
    p.health.setState((flags & kSlcanStatusPassive)   ? ControllerState::Passive
                      : (flags & kSlcanStatusWarning) ? ControllerState::Warning
                                                      : ControllerState::Active);
}

SlcanAdapter::Answer SlcanAdapter::command(Port& p, const std::string& line) {
    // A lost port gets no command, since the adapter would read it as the end of the broken frame
    // line.
    if (p.lost) {
        return Answer::Error;
    }
    if (p.statusAsked) {
        // A status answer still on its way must not pass for this command's answer.
        std::vector<SlcanEvent> stale;
        pump(p, kAnswerTimeout, stale);
        p.statusAsked = false;
    }
    const LineWrite written = writeLine(*p.line, line, kLineStartWait, m_lineFinishBound);
    if (written != LineWrite::Whole) {
        // NotStarted leaves the port in step, so only Broken marks it lost.
        p.lost = written == LineWrite::Broken;
        return Answer::Error;
    }
    // Any event other than a frame ends the wait as Ok, while frames decoded meanwhile are queued
    // by pump. Silence until the deadline gives Silent, which callers treat as anything but Error.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return Answer::Silent;
        }
        std::vector<SlcanEvent> events;
        pump(p, left, events);
        for (const SlcanEvent& e : events) {
            if (e.kind == SlcanEvent::Kind::Error) {
                return Answer::Error;
            }
            if (e.kind != SlcanEvent::Kind::Frame) {
                return Answer::Ok;  // CR, or the answer to V or N
            }
        }
    }
}

// Opens all ports or none: if one fails, every line opened so far is reset.
std::uint32_t SlcanAdapter::openDevice(std::uint32_t, std::uint32_t deviceIndex, std::uint32_t) {
    std::lock_guard lock(m_deviceMutex);
    if (m_open) {
        return m_failure.fail("the SLCAN ports are open already");
    }
    if (deviceIndex != 0 || m_ports.empty()) {
        return m_failure.fail("SLCAN is device index 0, there is no device " +
                              std::to_string(deviceIndex));
    }
    if (!m_adoptedLines) {
        for (auto& p : m_ports) {
            std::string why;
            p->line = openSerialLine(p->path, p->baud, why);
            if (!p->line) {
                m_failure.fail(why);
                for (auto& q : m_ports) {
                    q->line.reset();
                }
                return 0;
            }
        }
    }
    m_open = true;
    // The steady clock is used for intervals; the wall clock is the base of frame times.
    m_openedAt = std::chrono::steady_clock::now();
    m_openedAtWallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // Health and the status probe start fresh on each open, so an adapter that refused F is asked
    // again.
    for (auto& p : m_ports) {
        p->health.reset();
        p->statusUnsupported = false;
        p->statusAsked = false;
    }
    return 1;
}

// m_open is cleared first, under the device mutex, so port() turns away new callers while each
// port is closed in turn under its own mutex.
std::uint32_t SlcanAdapter::closeDevice(std::uint32_t, std::uint32_t deviceIndex) {
    {
        std::lock_guard lock(m_deviceMutex);
        if (!m_open || deviceIndex != 0) {
            return 0;
        }
        m_open = false;
    }
    for (auto& p : m_ports) {
        std::lock_guard lock(p->mutex);
        command(*p, "C\r");
        p->started = false;
        p->queue.clear();
        p->lastStamp.reset();
        if (!m_adoptedLines) {
            p->line.reset();
        }
    }
    return 1;
}

// Sends, in order: CRs if the port is lost, then C, the rate command, M and m. The channel stays
// stopped until startCan.
std::uint32_t SlcanAdapter::initCan(std::uint32_t, std::uint32_t deviceIndex, std::uint32_t channel,
                                    const ChannelInitConfig& config) {
    Port* p = port(deviceIndex, channel);
    if (!p) {
        return m_failure.fail("no SLCAN port is given for CAN" + std::to_string(channel + 1));
    }
    std::lock_guard lock(p->mutex);
    if (p->lost) {
        // Ends the broken frame line, so that the adapter takes the next command.
        writeAll(*p->line, "\r\r");
        p->lost = false;
    }
    command(*p, "C\r");  // an adapter that was not open may refuse; that is fine
    p->started = false;
    // The first character of the rate command tells its "S" form from the "s" form; only a refused
    // "S" fails initCan.
    const std::string rate = slcanBitRateCommand(config.timing0, config.timing1);
    // A refused "Sn" means no such rate; "sXXYY", "M" and "m" are optional commands
    // that some adapters lack, so their refusal is passed over.
    if (command(*p, rate) == Answer::Error && rate[0] == 'S') {
        return m_failure.fail("the adapter on " + p->path + " refused the bit rate command " +
                              rate.substr(0, rate.size() - 1));
    }
    char filter[16];
    // For example, accCode 0x1F gives "M0000001F\r": 11 characters with the terminator, within the
    // 16-byte buffer.
    std::snprintf(filter, sizeof filter, "M%08X\r", config.accCode);
    command(*p, filter);
    std::snprintf(filter, sizeof filter, "m%08X\r", config.accMask);
    command(*p, filter);
    // Mode 1 is listen-only: startCan then sends L instead of O, and transmit refuses to send.
    p->listenOnly = config.mode == 1;
    return 1;
}

std::uint32_t SlcanAdapter::startCan(std::uint32_t, std::uint32_t deviceIndex,
                                     std::uint32_t channel) {
    Port* p = port(deviceIndex, channel);
    if (!p) {
        return 0;
    }
    std::lock_guard lock(p->mutex);
    // Only an explicit refusal fails; a silent adapter counts as started.
    if (command(*p, p->listenOnly ? "L\r" : "O\r") == Answer::Error) {
        return 0;
    }
    p->started = true;
    return 1;
}

std::uint32_t SlcanAdapter::resetCan(std::uint32_t, std::uint32_t deviceIndex,
                                     std::uint32_t channel) {
    Port* p = port(deviceIndex, channel);
    if (!p) {
        return 0;
    }
    std::lock_guard lock(p->mutex);
    // Queued frames are discarded, but the stamp anchor is kept.
    command(*p, "C\r");
    p->started = false;
    p->queue.clear();
    return 1;
}

std::uint32_t SlcanAdapter::transmit(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                     std::uint32_t channel, const CanFrameRecord* frames,
                                     std::uint32_t count) {
    return transmitRecords(deviceType, deviceIndex, channel, frames, count);
}

// Sends in order and returns how many went out; stops at the first FD frame or the first line not
// written whole.
std::size_t SlcanAdapter::transmit(DeviceId d, std::uint32_t channel, const CanFrame* frames,
                                   std::size_t count) {
    Port* p = port(d.index, channel);
    if (!p) {
        return 0;
    }
    std::lock_guard lock(p->mutex);
    if (!p->started || p->listenOnly || p->lost) {
        return 0;
    }
    // Frame by frame: the count reports exactly the frames whose lines went out whole.
    std::size_t sent = 0;
    for (; sent < count; ++sent) {
        if (frames[sent].has(trace::kFd)) {
            break;  // SLCAN's lines carry classic frames: an FD frame would go out cut
        }
        const LineWrite result = writeLine(*p->line, slcanFrameLine(recordOfFrame(frames[sent])),
                                           kLineStartWait, m_lineFinishBound);
        // Broken marks the port lost; NotStarted only ends this call.
        if (result == LineWrite::Broken) {
            p->lost = true;
        }
        if (result != LineWrite::Whole) {
            break;
        }
    }
    return sent;
}

std::uint32_t SlcanAdapter::receive(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                    std::uint32_t channel, CanFrameRecord* buffer,
                                    std::uint32_t capacity, std::int32_t waitMs) {
    if (!port(deviceIndex, channel)) {
        return kVciError;
    }
    return receiveRecords(deviceType, deviceIndex, channel, buffer, capacity, waitMs);
}

BackendCapabilities SlcanAdapter::capabilities() const {
    BackendCapabilities caps;
    caps.channels = static_cast<std::uint32_t>(m_ports.size());
    caps.fd = false;
    caps.timeSource = TimeSource::Adapter;  // its millisecond stamps where it sends them
    caps.timeResolutionNs = 1'000'000;
    return caps;
}

bool SlcanAdapter::configure(DeviceId d, std::uint32_t channel, const ChannelConfig& config) {
    if (config.fd) {
        m_failure.fail("SLCAN carries classic CAN frames only");
        return false;
    }
    return initCan(d.type, d.index, channel, config.init) == 1;
}

std::size_t SlcanAdapter::receive(DeviceId d, std::uint32_t channel, CanFrame* buffer,
                                  std::size_t capacity, std::int32_t waitMs) {
    Port* p = port(d.index, channel);
    if (!p) {
        return 0;
    }
    std::lock_guard lock(p->mutex);
    if (!p->started) {
        return 0;
    }
    std::vector<SlcanEvent> events;
    // Waits only when the queue is empty, so frames already queued (for example, those kept during
    // a command) come back at once. A negative waitMs counts as 0.
    pump(*p, std::chrono::milliseconds(p->queue.empty() ? std::max(waitMs, 0) : 0), events);
    // The oldest frames, up to `capacity`, are copied and removed; the rest stay for the next
    // call.
    const std::size_t n = std::min(capacity, p->queue.size());
    std::copy_n(p->queue.begin(), n, buffer);
    p->queue.erase(p->queue.begin(), p->queue.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::uint32_t SlcanAdapter::readBoardInfo(std::uint32_t, std::uint32_t deviceIndex,
                                          BoardInfo& info) {
    // Only CAN1's line is asked for V and N.
    Port* p = port(deviceIndex, 0);
    if (!p) {
        return 0;
    }
    std::vector<std::string> paths;
    for (const auto& q : m_ports) {
        paths.push_back(q->path);
    }
    const std::string type = backendDescription("SLCAN", paths);
    std::lock_guard lock(p->mutex);
    // Cleared first, so a silent adapter reports empty text rather than old answers.
    p->version.clear();
    p->serial.clear();
    command(*p, "V\r");
    command(*p, "N\r");
    info = BoardInfo{};
    // The version is used only when exactly four characters came back: the first two give the
    // hardware version, the last two the firmware version.
    if (p->version.size() == 4) {
        info.hwVersion = versionFromDigits(p->version[0], p->version[1]);
        info.fwVersion = versionFromDigits(p->version[2], p->version[3]);
    }
    copyBoardText(info.serialNumber, sizeof info.serialNumber, p->serial);
    copyBoardText(info.hwType, sizeof info.hwType, type);
    return 1;
}

std::uint32_t SlcanAdapter::readErrInfo(std::uint32_t, std::uint32_t deviceIndex,
                                        std::uint32_t channel, ErrorInfo& error) {
    Port* p = port(deviceIndex, channel);
    if (!p) {
        return 0;
    }
    // Always returns a zeroed ErrorInfo and 1 when the port exists; the flags reach callers
    // through busHealth.
    error = ErrorInfo{};
    // Called between empty polls: at most every kStatusInterval the adapter is asked
    // for its flags; the answer comes in with the frames.
    std::lock_guard lock(p->mutex);
    const auto now = std::chrono::steady_clock::now();
    if (p->started && !p->lost && !p->statusUnsupported && !p->statusAsked &&
        now - p->lastStatusAsk >= kStatusInterval) {
        p->lastStatusAsk = now;
        // lastStatusAsk moves forward even when the line did not go out whole, so a failed ask
        // waits a full interval before the next try.
        if (writeLine(*p->line, "F\r", kLineStartWait, m_lineFinishBound) == LineWrite::Whole) {
            p->statusAsked = true;
        }
    }
    return 1;
}

BusHealth SlcanAdapter::busHealth(std::uint32_t channel) const {
    // A channel out of range gives a default BusHealth.
    return channel < m_ports.size() ? m_ports[channel]->health.snapshot() : BusHealth{};
}

std::uint32_t SlcanAdapter::getReference(std::uint32_t, std::uint32_t deviceIndex,
                                         std::uint32_t channel, std::uint32_t refType, void* data) {
    // Register reads and writes stay local after the port check; nothing is sent to the adapter.
    return port(deviceIndex, channel) ? m_registers.read(refType, data) : 0;
}

std::uint32_t SlcanAdapter::setReference(std::uint32_t, std::uint32_t deviceIndex,
                                         std::uint32_t channel, std::uint32_t refType, void* data) {
    return port(deviceIndex, channel) ? m_registers.write(refType, data) : 0;
}

std::uint64_t SlcanAdapter::droppedFrames(std::uint32_t channel) const {
    if (channel >= m_ports.size()) {
        return 0;
    }
    // Locked because keepFrame updates the count under the same mutex.
    std::lock_guard lock(m_ports[channel]->mutex);
    return m_ports[channel]->dropped;
}

std::string SlcanAdapter::lastError() const {
    return m_failure.text();
}

}  // namespace tarvelo
