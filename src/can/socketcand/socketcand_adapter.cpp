/*
 * Connects each configured bus to a socketcand daemon over its own TCP connection, brings it into
 * raw mode, and turns the daemon's text messages into queued CanFrames for the native and VCI_*
 * calls. Each Port holds one connection: writes go under its send lock, while reading and decoding
 * need the read turn, a flag-and-condition lock that a receive waits on for no longer than its
 * wait. Received bytes flow from pump to the decoder to keep, which stamps and queues frames, and
 * receive then drains that queue. openDevice connects every port, startCan lets frames be queued
 * and remakes a lost connection, and closeDevice stops and disconnects all. Where both are needed,
 * the send lock is taken before stateMutex.
 */
#include "can/socketcand/socketcand_adapter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>

#include "can/net/tcp.h"
#include "can/vci_backend.h"

namespace tarvelo {

using socketcand::Message;

// One bus: its connection, the decoder for its byte stream, and the frames queued for receive.
// Ports are held by unique_ptr in m_ports, so their mutexes never move while the vector grows.
struct SocketcandAdapter::Port {
    std::string bus;
    std::mutex sendMutex;             // writing to the connection
    tcp::Handle fd = tcp::kNoHandle;  // changed only with the read turn and the send lock
    socketcand::Decoder decoder;      // with the read turn
    mutable std::mutex stateMutex;    // everything below
    // The read turn, a lock that a receive waits for no longer than its wait: reading
    // is true while someone reads the connection.
    bool reading = false;
    // Notified, all waiters at once, when a turn ends; each waiter re-checks reading under
    // stateMutex, so only one of them takes the turn.
    std::condition_variable turnFree;
    std::uint32_t index = 0;  // 0 = CAN1
    std::deque<CanFrame> queue;
    std::uint64_t dropped = 0;         // queue overflows, and earlier connections' drops
    // framesLost reports dropped plus this; disconnect folds the decoder's count into dropped and
    // zeroes this, so a reconnect loses no count and counts none twice.
    std::uint64_t decoderDropped = 0;  // this connection's decoder's, as of its last read
    bool started = false;
    bool listenOnly = false;
    // The daemon's time of its first frame, and ours then: frame times keep the
    // daemon's spacing on our clock (its stamps are since 1970 on its own clock).
    bool timeAnchored = false;
    std::int64_t daemonBaseUs = 0;
    // ourBase (steady clock) feeds deviceTicks and ourBaseWallNs (system clock) feeds timeNs; keep
    // reads both at the same moment.
    std::chrono::steady_clock::time_point ourBase{};
    std::int64_t ourBaseWallNs = 0;
};

// The read turn for as long as it lives; `taken()` is false when a deadline passed first.
class SocketcandAdapter::ReadTurn {
  public:
    // Without a deadline the wait is unbounded, so taken() is then always true.
    explicit ReadTurn(Port& p) : ReadTurn(p, std::chrono::steady_clock::time_point::max()) {}
    ReadTurn(Port& p, std::chrono::steady_clock::time_point until) : m_port(p) {
        std::unique_lock state(p.stateMutex);
        // wait_until returns the predicate's value, so m_taken is false only when the deadline
        // passed while another holder was still reading.
        m_taken = until == std::chrono::steady_clock::time_point::max()
                      ? (p.turnFree.wait(state, [&] { return !p.reading; }), true)
                      : p.turnFree.wait_until(state, until, [&] { return !p.reading; });
        // Sets reading when the turn was taken; when it was not, reading is already true and stays
        // so, leaving the holder's turn alone.
        p.reading = p.reading || m_taken;
    }
    // Releases only a turn this object took; the flag is cleared under stateMutex before the
    // notify, so a waiter that wakes sees it false.
    ~ReadTurn() {
        if (m_taken) {
            {
                std::lock_guard state(m_port.stateMutex);
                m_port.reading = false;
            }
            m_port.turnFree.notify_all();
        }
    }
    ReadTurn(const ReadTurn&) = delete;
    ReadTurn& operator=(const ReadTurn&) = delete;
    bool taken() const { return m_taken; }

  private:
    Port& m_port;
    bool m_taken = false;
};

namespace {

// Every byte of `text`, or false when the connection does not take them in time.
bool sendAll(tcp::Handle fd, const std::string& text, std::chrono::milliseconds bound) {
    // One deadline covers the whole text: a slow partial send eats into the same bound instead of
    // restarting it.
    const auto until = std::chrono::steady_clock::now() + bound;
    std::size_t done = 0;
    while (done < text.size()) {
        const long n = tcp::sendSome(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A hard failure gives up at once; other non-positive results mean the socket could not
        // take bytes just now.
        if (n == tcp::kFailed) {
            return false;
        }
        // A failed or timed-out wait ends the send only once the deadline has passed; before that
        // the loop tries sendSome again.
        if (!tcp::waitWritable(fd, tcp::timeLeft(until)) &&
            std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
    return true;
}

}  // namespace

SocketcandAdapter::SocketcandAdapter(std::string host, std::uint16_t port,
                                     std::vector<std::string> buses)
    : m_host(std::move(host)), m_port(port) {
    // Ports follow the order of buses: bus k becomes channel k, shown to users as CAN k+1.
    // Example: three buses give channels 0, 1 and 2.
    for (std::string& bus : buses) {
        auto p = std::make_unique<Port>();
        p->bus = std::move(bus);
        p->index = static_cast<std::uint32_t>(m_ports.size());
        m_ports.push_back(std::move(p));
    }
}

SocketcandAdapter::~SocketcandAdapter() {
    for (auto& p : m_ports) {
        // Each port is closed only while holding its read turn, so no pump is mid-read on the
        // handle.
        ReadTurn read(*p);
        disconnect(*p);
    }
}

// Null unless the device is open, deviceIndex is 0 and channel is below the bus count; most
// channel calls check through here.
SocketcandAdapter::Port* SocketcandAdapter::port(std::uint32_t deviceIndex, std::uint32_t channel) {
    std::lock_guard lock(m_deviceMutex);
    if (!m_open || deviceIndex != 0 || channel >= m_ports.size()) {
        return nullptr;
    }
    return m_ports[channel].get();
}

void SocketcandAdapter::disconnect(Port& p) {
    // The send lock keeps a concurrent say or transmit off the handle while it closes; stateMutex
    // is taken after it, the same order transmit uses.
    std::lock_guard send(p.sendMutex);
    tcp::closeHandle(p.fd);
    std::lock_guard state(p.stateMutex);
    // The old decoder's drops move into dropped before it is replaced, and the snapshot is zeroed
    // so they are not counted twice.
    p.dropped += p.decoder.dropped();
    p.decoderDropped = 0;
    p.decoder = socketcand::Decoder();
}

bool SocketcandAdapter::say(Port& p, const std::string& text) {
    std::lock_guard send(p.sendMutex);
    // False when no connection is open or the whole text is not sent within kSendTimeout.
    return p.fd != tcp::kNoHandle && sendAll(p.fd, text, kSendTimeout);
}

// Call with the read turn held, since expect pumps the decoder. Any old connection is closed
// first, and every failed handshake step closes the new one, so on false why names the step that
// failed.
bool SocketcandAdapter::connect(Port& p, std::string& why) {
    disconnect(p);
    const std::string where = m_host + ":" + std::to_string(m_port);
    tcp::Connection c = tcp::connectTo(m_host, m_port, kAnswerTimeout);
    if (c.handle == tcp::kNoHandle) {
        why = c.hostFound ? "cannot connect to socketcand at " + where + ": " + c.reason
                          : "cannot find the socketcand host " + m_host + ": " + c.reason;
        return false;
    }
    {
        std::lock_guard send(p.sendMutex);
        p.fd = c.handle;
    }
    std::string answer;
    // The handshake is the daemon's greeting, then opening the bus, then raw mode, each answer
    // awaited before the next message is sent.
    if (!expect(p, Message::Kind::Hi, answer)) {
        why = "socketcand at " + where + " did not greet: " + answer;
        disconnect(p);
        return false;
    }
    if (!say(p, socketcand::openMessage(p.bus)) || !expect(p, Message::Kind::Ok, answer)) {
        why = "socketcand at " + where + " did not open " + p.bus + ": " + answer;
        disconnect(p);
        return false;
    }
    if (!say(p, socketcand::rawModeMessage()) || !expect(p, Message::Kind::Ok, answer)) {
        why = "socketcand at " + where + " refused raw mode on " + p.bus + ": " + answer;
        disconnect(p);
        return false;
    }
    // A new connection may lead to a daemon with another clock, so the next frame sets a new time
    // anchor.
    std::lock_guard state(p.stateMutex);
    p.timeAnchored = false;
    return true;
}

// Waits at most kAnswerTimeout in all for a message of `kind`; an Error message ends the wait with
// its text. Frames read meanwhile still reach keep through pump.
bool SocketcandAdapter::expect(Port& p, Message::Kind kind, std::string& why) {
    const auto until = std::chrono::steady_clock::now() + kAnswerTimeout;
    std::vector<Message> got;
    // pump disconnects when the daemon closes, which ends this loop with the closed reason.
    while (p.fd != tcp::kNoHandle) {
        got.clear();
        pump(p, tcp::timeLeft(until), got);
        for (const Message& m : got) {
            if (m.kind == kind) {
                return true;
            }
            if (m.kind == Message::Kind::Error) {
                why = m.text.empty() ? "an error without text" : m.text;
                return false;
            }
        }
        if (std::chrono::steady_clock::now() >= until) {
            why = "no answer within " + std::to_string(kAnswerTimeout.count()) + " ms";
            return false;
        }
    }
    why = "the connection was closed";
    return false;
}

// Needs the read turn. Waits up to `wait` for data, then reads 8192-byte chunks until the socket
// would block, kReadBudget bytes are taken or readUntil passes; frames are queued through keep,
// echoes answered, and other messages appended to out.
void SocketcandAdapter::pump(Port& p, std::chrono::milliseconds wait, std::vector<Message>& out) {
    // Once data is there, reading may go on for up to kMinReadTime even when wait is 0, so a poll
    // made with frames already queued still drains a burst.
    const auto readUntil = std::chrono::steady_clock::now() + std::max(wait, kMinReadTime);
    if (p.fd == tcp::kNoHandle || !tcp::waitReadable(p.fd, wait)) {
        return;
    }
    char buffer[8192];
    std::vector<Message> got;
    std::size_t taken = 0;
    bool echo = false;
    while (taken < kReadBudget) {
        const long n = tcp::receiveSome(p.fd, buffer, sizeof buffer);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            got.clear();
            p.decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), got);
            keep(p, got);
            for (Message& m : got) {
                if (m.kind == Message::Kind::Echo) {
                    echo = true;
                } else if (m.kind != Message::Kind::Frame) {
                    out.push_back(std::move(m));
                }
            }
            if (std::chrono::steady_clock::now() >= readUntil) {
                break;
            }
            continue;
        }
        // Any result besides data or would-block is taken as the daemon closing the connection;
        // disconnect closes the handle and folds in the decoder's drops.
        if (n != tcp::kWouldBlock) {
            m_failure.fail("socketcand closed the connection of " + p.bus);
            disconnect(p);
            return;
        }
        break;
    }
    {
        std::lock_guard state(p.stateMutex);
        // Snapshot of the live decoder's drops for framesLost; the closing path skips it because
        // disconnect already moved them into dropped.
        p.decoderDropped = p.decoder.dropped();
    }
    // Several echo requests within one pump get a single reply.
    if (echo) {
        say(p, socketcand::echoMessage());  // one answer keeps the connection alive
    }
}

// Runs for each decoded chunk under stateMutex; only data frames of a started port are queued, up
// to kQueueCapacity, and each frame beyond that counts one drop.
void SocketcandAdapter::keep(Port& p, const std::vector<Message>& got) {
    std::lock_guard state(p.stateMutex);
    for (const Message& m : got) {
        const socketcand::Frame& f = m.frame;
        if (m.kind != Message::Kind::Frame || f.error || !p.started) {
            continue;  // error frames are the daemon's bus's business; a stopped channel drops
        }
        if (p.queue.size() >= kQueueCapacity) {
            ++p.dropped;
            continue;
        }
        // The first frame queued after a connect ties the daemon's stamp to our steady and wall
        // clocks, read at that moment.
        if (!p.timeAnchored) {
            p.timeAnchored = true;
            p.daemonBaseUs = f.timeUs;
            p.ourBase = std::chrono::steady_clock::now();
            p.ourBaseWallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        }
        const std::int64_t ourUs =
            std::chrono::duration_cast<std::chrono::microseconds>(p.ourBase.time_since_epoch())
                .count();
        CanFrame frame = frameOfRecord(socketcand::recordOf(f), p.index);
        // deviceTicks are 100-µs steps on our steady clock, cut to 32 bits. Example: our anchor
        // 5,000,000 µs, daemon base 1,000,000 µs, frame at 1,000,250 µs gives (5,000,000 + 250) /
        // 100 = 50,002, and timeNs is the wall anchor plus 250,000 ns.
        frame.deviceTicks = static_cast<std::uint32_t>((ourUs + f.timeUs - p.daemonBaseUs) / 100);
        // The daemon's microseconds, kept to the microsecond: its clock is the bench's,
        // which may differ from ours, so its spacing goes on our clock from the first.
        frame.timeNs = p.ourBaseWallNs + (f.timeUs - p.daemonBaseUs) * 1'000;
        p.queue.push_back(frame);
    }
}

// Holds m_deviceMutex across every connect, so port() calls from other threads wait until opening
// ends. Connecting stops at the first bus that fails; since only a failing connect sets why, a
// non-empty why disconnects every port and is reported.
std::uint32_t SocketcandAdapter::openDevice(std::uint32_t, std::uint32_t deviceIndex,
                                            std::uint32_t) {
    std::lock_guard lock(m_deviceMutex);
    if (m_open) {
        return m_failure.fail("the socketcand connections are open already");
    }
    if (deviceIndex != 0 || m_ports.empty()) {
        return m_failure.fail("socketcand is device index 0, there is no device " +
                              std::to_string(deviceIndex));
    }
    std::string why;
    for (auto& p : m_ports) {
        ReadTurn read(*p);
        if (!connect(*p, why)) {
            break;
        }
    }
    if (!why.empty()) {
        for (auto& q : m_ports) {
            ReadTurn read(*q);
            disconnect(*q);
        }
        return m_failure.fail(why);
    }
    m_open = true;
    return 1;
}

// m_open is cleared first, so port() refuses new calls while the ports close; returns 0 when the
// device was not open or deviceIndex is not 0.
std::uint32_t SocketcandAdapter::closeDevice(std::uint32_t, std::uint32_t deviceIndex) {
    {
        std::lock_guard lock(m_deviceMutex);
        if (!m_open || deviceIndex != 0) {
            return 0;
        }
        m_open = false;
    }
    // Each port's read turn is awaited before it is stopped, cleared and disconnected, so no pump
    // reads a handle being closed.
    for (auto& p : m_ports) {
        ReadTurn read(*p);  // a receive's read is bounded
        {
            std::lock_guard state(p->stateMutex);
            p->started = false;
            p->queue.clear();
        }
        disconnect(*p);
    }
    return 1;
}

// The bus runs at the daemon's bit rate and filter; listen-only is kept here.
std::uint32_t SocketcandAdapter::initCan(std::uint32_t, std::uint32_t deviceIndex,
                                         std::uint32_t channel, const ChannelInitConfig& config) {
    Port* p = port(deviceIndex, channel);
    if (!p) {
        return m_failure.fail("no socketcand bus is given for CAN" + std::to_string(channel + 1));
    }
    std::lock_guard state(p->stateMutex);
    // Mode 1 is listen-only, which makes transmit send nothing; any other mode clears it. Nothing
    // else in the config is used.
    p->listenOnly = config.mode == 1;
    return 1;
}

std::uint32_t SocketcandAdapter::startCan(std::uint32_t, std::uint32_t deviceIndex,
                                          std::uint32_t channel) {
    Port* p = port(deviceIndex, channel);
    if (!p) {
        return 0;
    }
    // The read turn keeps a receive from pumping while connect swaps the handle.
    ReadTurn read(*p);
    // A connection that pump found closed since opening is made again here.
    if (p->fd == tcp::kNoHandle) {
        std::string why;
        if (!connect(*p, why)) {
            return m_failure.fail(why);
        }
    }
    std::lock_guard state(p->stateMutex);
    p->started = true;
    return 1;
}

std::uint32_t SocketcandAdapter::resetCan(std::uint32_t, std::uint32_t deviceIndex,
                                          std::uint32_t channel) {
    Port* p = port(deviceIndex, channel);
    if (!p) {
        return 0;
    }
    // Stops queuing and empties the queue but keeps the connection, so startCan can restart
    // without reconnecting.
    std::lock_guard state(p->stateMutex);
    p->started = false;
    p->queue.clear();
    return 1;
}

std::uint32_t SocketcandAdapter::transmit(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                          std::uint32_t channel, const CanFrameRecord* frames,
                                          std::uint32_t count) {
    return transmitRecords(deviceType, deviceIndex, channel, frames, count);
}

std::size_t SocketcandAdapter::transmit(DeviceId d, std::uint32_t channel, const CanFrame* frames,
                                        std::size_t count) {
    Port* p = port(d.index, channel);
    if (!p) {
        return 0;
    }
    // The send lock is held for the whole batch, so frames of two callers never interleave and
    // disconnect cannot close the handle mid-batch; stateMutex is taken inside it, the same order
    // disconnect uses.
    std::lock_guard send(p->sendMutex);
    {
        std::lock_guard state(p->stateMutex);
        if (!p->started || p->listenOnly) {
            return 0;
        }
    }
    if (p->fd == tcp::kNoHandle) {
        return 0;
    }
    std::size_t sent = 0;
    // Stops at the first FD frame or failed send and returns how many went out; three frames with
    // an FD one second give 1.
    for (; sent < count; ++sent) {
        // The protocol carries classic frames: an FD frame would go out cut.
        if (frames[sent].has(trace::kFd) ||
            !sendAll(p->fd,
                     socketcand::sendMessage(socketcand::frameOf(recordOfFrame(frames[sent]))),
                     kSendTimeout)) {
            break;
        }
    }
    return sent;
}

std::uint32_t SocketcandAdapter::receive(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                         std::uint32_t channel, CanFrameRecord* buffer,
                                         std::uint32_t capacity, std::int32_t waitMs) {
    if (!port(deviceIndex, channel)) {
        // An unavailable channel answers kVciError here rather than 0.
        return kVciError;
    }
    return receiveRecords(deviceType, deviceIndex, channel, buffer, capacity, waitMs);
}

BackendCapabilities SocketcandAdapter::capabilities() const {
    BackendCapabilities caps;
    caps.channels = static_cast<std::uint32_t>(m_ports.size());
    caps.fd = false;  // the protocol's frames carry 8 bytes
    caps.acceptanceFilter = false;
    caps.timeSource = TimeSource::Adapter;
    // Microseconds, the resolution of the daemon's stamps that keep carries into timeNs.
    caps.timeResolutionNs = 1'000;
    return caps;
}

bool SocketcandAdapter::configure(DeviceId d, std::uint32_t channel, const ChannelConfig& config) {
    // FD is refused before any channel state changes; classic settings go on to initCan.
    if (config.fd) {
        m_failure.fail("the socketcand protocol carries classic CAN frames only");
        return false;
    }
    return initCan(d.type, d.index, channel, config.init) == 1;
}

std::size_t SocketcandAdapter::receive(DeviceId d, std::uint32_t channel, CanFrame* buffer,
                                       std::size_t capacity, std::int32_t waitMs) {
    Port* p = port(d.index, channel);
    if (!p) {
        return 0;
    }
    // Negative waits count as 0.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    bool queued = false;
    {
        std::lock_guard state(p->stateMutex);
        if (!p->started) {
            return 0;
        }
        queued = !p->queue.empty();
    }
    // While the user-interface thread connects, the frames queued so far are the answer.
    {
        // With frames already queued the turn is tried with a deadline of now, so a holder such as
        // startCan connecting never delays the answer; otherwise it is awaited up to the wait.
        ReadTurn read(*p, queued ? std::chrono::steady_clock::now() : until);
        if (read.taken()) {
            std::vector<Message> other;
            // Non-frame messages read here are discarded.
            pump(*p, queued ? std::chrono::milliseconds(0) : tcp::timeLeft(until), other);
        }
    }
    std::lock_guard state(p->stateMutex);
    // Hands out at most capacity frames, oldest first; the rest stay queued for the next call.
    const std::size_t n = std::min(capacity, p->queue.size());
    std::copy_n(p->queue.begin(), n, buffer);
    p->queue.erase(p->queue.begin(), p->queue.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::uint32_t SocketcandAdapter::readBoardInfo(std::uint32_t, std::uint32_t deviceIndex,
                                               BoardInfo& info) {
    // Answers only for an open device 0; hwType names the host, the port and every bus.
    if (!port(deviceIndex, 0)) {
        return 0;
    }
    std::vector<std::string> buses;
    for (const auto& p : m_ports) {
        buses.push_back(p->bus);
    }
    info = BoardInfo{};
    copyBoardText(info.hwType, sizeof info.hwType,
                  backendDescription("socketcand " + m_host + ":" + std::to_string(m_port), buses));
    return 1;
}

std::uint32_t SocketcandAdapter::readErrInfo(std::uint32_t, std::uint32_t deviceIndex,
                                             std::uint32_t channel, ErrorInfo& error) {
    // The record is cleared even on failure; bus errors are not tracked, so an open channel
    // reports none.
    error = ErrorInfo{};
    return port(deviceIndex, channel) ? 1 : 0;
}

std::uint32_t SocketcandAdapter::getReference(std::uint32_t, std::uint32_t deviceIndex,
                                              std::uint32_t channel, std::uint32_t refType,
                                              void* data) {
    // One m_registers store serves every channel; the channel only has to be valid.
    return port(deviceIndex, channel) ? m_registers.read(refType, data) : 0;
}

std::uint32_t SocketcandAdapter::setReference(std::uint32_t, std::uint32_t deviceIndex,
                                              std::uint32_t channel, std::uint32_t refType,
                                              void* data) {
    return port(deviceIndex, channel) ? m_registers.write(refType, data) : 0;
}

std::string SocketcandAdapter::lastError() const {
    return m_failure.text();
}

// Checks only the range, not m_open, so counts stay readable after close; the sum includes drops
// of earlier connections.
std::uint64_t SocketcandAdapter::framesLost(std::uint32_t channel) const {
    if (channel >= m_ports.size()) {
        return 0;
    }
    const Port& p = *m_ports[channel];
    std::lock_guard state(p.stateMutex);
    return p.dropped + p.decoderDropped;
}

}  // namespace tarvelo
