/*
 * Serves the bus to TCP clients in the socketcand protocol from one thread. start binds the
 * listener and builds a loopback socket pair so that stop can interrupt the wait, and run then
 * loops on pollMany over the wake socket, the listener, every client and every turned-away
 * connection. Each client's reads feed its SocketcandSession, whose answers and the frames taken
 * from the client's own fanout ring collect in one output string that writeTo drains without
 * blocking. Counters are atomics, so status() can read them from other threads while run updates
 * them.
 */
#include "core/serve/socketcand_server.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "can/net/tcp.h"
#include "can/socketcand/socketcand_codec.h"
#include "core/bus/shared_state.h"
#include "core/serve/socketcand_session.h"

namespace tarvelo {

// Accepts "[IPV6]:PORT", "[IPV6]", "HOST:PORT", ":PORT" and a bare HOST. A part left out keeps the
// value already in options, so ":29536" changes only the port.
bool parseServeAddress(std::string_view text, ServeOptions& options, std::string& error) {
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // After the closing bracket only the end of the text or a colon may follow.
        if (close == std::string_view::npos ||
            (close + 1 < text.size() && text[close + 1] != ':')) {
            error = "--serve: bad address '" + std::string(text) + "': expected [IPV6]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        // close + 2 skips the "]:" pair.
        port = close + 1 < text.size() ? text.substr(close + 2) : std::string_view{};
        if (close + 1 < text.size() && port.empty()) {
            error = "--serve: missing port after '" + std::string(text) + "'";
            return false;
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // More than one colon without brackets means a bare IPv6 address, where the port cannot be
        // told apart, so it is refused.
        if (text.find(':') != colon) {
            error = "--serve: write an IPv6 address in brackets, as [::1]:29536";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) {
            error = "--serve: missing port after '" + std::string(text) + "'";
            return false;
        }
    }
    if (!port.empty()) {
        unsigned value = 0;
        // from_chars takes no sign or blank. The end check refuses trailing text such as "80x",
        // and the bound refuses anything past 16 bits.
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
            error = "--serve: bad port '" + std::string(port) + "': expected 0 to 65535";
            return false;
        }
        options.port = static_cast<std::uint16_t>(value);
    }
    if (!host.empty()) {
        const std::string h(host);
        if (!tcp::isNumericAddress(h)) {
            error = "--serve: bad address '" + h + "': expected a numeric IPv4 or IPv6 address";
            return false;
        }
        options.address = h;
    }
    return true;
}

// One connected client. Its output string holds greeting, answers and frame messages alike, sent
// from outDone onward.
struct SocketcandServer::Client {
    Client(tcp::Handle socket, std::uint32_t origin, bool allowSend)
        : fd(socket), session(origin, allowSend) {}
    tcp::Handle fd;
    SocketcandSession session;
    std::shared_ptr<TraceRing> ring;  // while in raw mode
    std::uint64_t rawAnswersSeen = 0;
    // Frames wait in the ring until this time, set after each raw-mode answer the session gives.
    std::chrono::steady_clock::time_point framesFrom{};
    std::chrono::steady_clock::time_point connectedAt = std::chrono::steady_clock::now();
    std::size_t outDone = 0;  // of session.output(), written
    bool closing = false;
    std::uint64_t lostCounted = 0;  // of ring->dropped(), already added to the total

    // Bytes of output not yet sent.
    std::size_t waiting() { return session.output().size() - outDone; }
};

namespace {

// "127.0.0.1:29536", "[::1]:29536".
std::string addressAndPort(const std::string& address, std::uint16_t port) {
    // Addresses holding a colon are IPv6 and get brackets, so the port stays readable.
    return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
           std::to_string(port);
}

socketcand::Frame wireFrame(const trace::TraceFrame& f) {
    socketcand::Frame w;
    w.id = f.id;
    w.extended = f.has(trace::kExtended);
    w.remote = f.has(trace::kRemote);
    w.error = f.has(trace::kError);
    // Classic frames only: length is capped at 8 and all eight data bytes are copied, whatever the
    // length. Time goes from nanoseconds to microseconds by truncation.
    w.length = std::min<std::uint8_t>(f.length, 8);  // a remote frame's: its DLC
    std::copy_n(f.data.begin(), 8, w.data.begin());
    w.timeUs = f.timeNs / 1000;
    return w;
}

}  // namespace

SocketcandServer::SocketcandServer(FrameFanout& fanout, RemoteSends& sends)
    : m_fanout(fanout), m_sends(sends) {}

SocketcandServer::~SocketcandServer() {
    stop();
}

bool SocketcandServer::start(const ServeOptions& options, std::string& error) {
    stop();
    m_options = options;
    // The client limit is clamped to 1..kMostClients, so 0 allows one client.
    m_options.maxClients = std::clamp(options.maxClients, 1, ServeOptions::kMostClients);
    const std::string where = addressAndPort(options.address, options.port);
    std::uint16_t bound = 0;
    std::string reason;
    // The port actually bound is stored for listeningOn, in place of the requested port.
    m_listenFd = tcp::listenOn(options.address, options.port, bound, reason);
    if (m_listenFd == tcp::kNoHandle) {
        error = "cannot serve on " + where + ": " + reason;
        return false;
    }
    m_boundPort = bound;
    // A connection to ourselves that stop() writes a byte to, so that the thread's
    // wait ends at once (the same on every system).
    std::uint16_t wakePort = 0;
    tcp::Handle wakeListener = tcp::listenOnLoopback(wakePort);
    // Each step of the loopback pair (listen, connect, accept) runs only when the previous one
    // worked, and any failure leaves m_wakeRead without a handle. The listener is closed right
    // after, since only the connected pair is kept.
    tcp::Connection wake = wakeListener == tcp::kNoHandle
                               ? tcp::Connection{}
                               : tcp::connectTo("127.0.0.1", wakePort, std::chrono::seconds(2));
    m_wakeRead = wake.handle == tcp::kNoHandle
                     ? tcp::kNoHandle
                     : tcp::acceptWithin(wakeListener, std::chrono::seconds(2));
    m_wakeWrite = wake.handle;
    tcp::closeHandle(wakeListener);
    if (m_wakeRead == tcp::kNoHandle) {
        error = "cannot serve: no loopback connection for its own use";
        tcp::closeHandle(m_wakeWrite);
        tcp::closeHandle(m_listenFd);
        return false;
    }
    m_serving = true;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void SocketcandServer::stop() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        const char byte = 0;
        // The byte makes fds[0] readable, so pollMany returns and run sees the stop request before
        // handling anything else.
        tcp::sendSome(m_wakeWrite, &byte, 1);
        m_thread.join();
    }
    // The handles are closed only after the thread has ended, since run polls them.
    tcp::closeHandle(m_listenFd);
    tcp::closeHandle(m_wakeRead);
    tcp::closeHandle(m_wakeWrite);
    m_serving = false;
}

std::string SocketcandServer::listeningOn() const {
    return addressAndPort(m_options.address, m_boundPort.load());
}

SocketcandServer::Status SocketcandServer::status() const {
    Status s;
    s.serving = m_serving.load();
    s.clients = m_clients.load();
    s.receiving = m_receiving.load();
    s.framesLost = m_lost.load();
    s.clientsRefused = m_refused.load();
    s.clientsClosed = m_closed.load();
    s.framesFromClients = m_fromClients.load();
    s.fdFramesNotServed = m_fdNotServed.load();
    return s;
}

void SocketcandServer::run(std::stop_token stop) {
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<tcp::PollItem> fds;
    std::vector<trace::TraceFrame> batch(512);
    std::uint32_t nextOrigin = 1;
    char buffer[4096];

    // The total moves while a client runs and keeps its losses when it leaves.
    auto countLost = [&](Client& c) {
        // Only the growth since the last call is added, so the total never counts a loss twice.
        const std::uint64_t now = c.ring ? c.ring->dropped() : 0;
        if (now > c.lostCounted) {
            m_lost.fetch_add(now - c.lostCounted, std::memory_order_relaxed);
            c.lostCounted = now;
        }
    };

    auto stopReceiving = [&](Client& c) {
        countLost(c);
        // The ring is dropped below, and the next subscription's losses are counted from zero.
        c.lostCounted = 0;
        if (c.ring) {
            m_fanout.unsubscribe(c.ring);
            c.ring.reset();
            m_receiving.fetch_sub(1);
        }
    };

    // A push the queue refuses returns false to the session. While any session waits, the loop
    // polls every 1 ms and calls resume to retry.
    const SocketcandSession::SendFrame send = [this](const RemoteSends::Entry& entry) {
        if (!m_sends.push(entry)) {
            return false;
        }
        m_fromClients.fetch_add(1, std::memory_order_relaxed);
        g_workerWake.notify();
        return true;
    };

    // Takes up what the session now asks for: frames from its ring, or none.
    auto follow = [&](Client& c) {
        // Subscribes when the session starts wanting frames and unsubscribes when it stops.
        // Repeated calls change nothing.
        if (c.session.wantsFrames() && !c.ring) {
            c.ring = m_fanout.subscribe(kClientRingFrames, c.session.origin());
            m_receiving.fetch_add(1);
        } else if (!c.session.wantsFrames()) {
            stopReceiving(c);
        }
        // A new raw-mode answer holds frames back until kQuietAfterRawMode has passed.
        if (c.session.rawModeAnswers() != c.rawAnswersSeen) {
            c.rawAnswersSeen = c.session.rawModeAnswers();
            c.framesFrom = std::chrono::steady_clock::now() + kQuietAfterRawMode;
        }
    };

    auto readFrom = [&](Client& c) {
        // Would-block leaves the client as it is. Zero (an orderly close) or an error closes it.
        const long n = tcp::receiveSome(c.fd, buffer, sizeof buffer);
        if (n == tcp::kWouldBlock) {
            return;
        }
        if (n <= 0) {
            c.closing = true;
            return;
        }
        // The session refusing the input ends the client, counted as closed by the server.
        if (!c.session.feed(std::string_view(buffer, static_cast<std::size_t>(n)), send)) {
            m_closed.fetch_add(1, std::memory_order_relaxed);
            c.closing = true;
            return;
        }
        follow(c);
    };

    auto writeTo = [&](Client& c) {
        std::string& out = c.session.output();
        // Frames into the output while the client keeps up with them.
        const auto now = std::chrono::steady_clock::now();
        if (c.ring && now >= c.framesFrom) {
            // Frames are added only while fewer than kOutputHigh bytes wait, so a slow client
            // leaves frames in its ring, where drops are counted, instead of growing the output.
            // Frames of other channels are skipped, and FD frames are skipped and counted.
            while (c.waiting() < kOutputHigh) {
                const std::size_t n = c.ring->pop(batch.data(), batch.size());
                if (n == 0) {
                    break;
                }
                // When everything sent so far is all there is, the string is emptied before
                // appending, which keeps its size bounded.
                if (c.outDone > 0 && c.outDone == out.size()) {
                    out.clear();
                    c.outDone = 0;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    const trace::TraceFrame& f = batch[i];
                    if (f.channel != c.session.channel()) {
                        continue;
                    }
                    if (f.has(trace::kFd)) {
                        m_fdNotServed.fetch_add(1, std::memory_order_relaxed);
                        continue;
                    }
                    socketcand::appendFrameMessage(wireFrame(f), out);
                }
            }
        }
        while (c.waiting() > 0) {
            // Sends until the socket would block. Any other failure closes the client.
            const long n = tcp::sendSome(c.fd, out.data() + c.outDone, c.waiting());
            if (n > 0) {
                c.outDone += static_cast<std::size_t>(n);
                continue;
            }
            if (n == tcp::kWouldBlock) {
                break;
            }
            c.closing = true;
            return;
        }
        // Fully sent output is cleared. A partly sent one is compacted once its sent prefix
        // exceeds kOutputHigh, so a steady trickle does not grow the string without end.
        if (c.outDone == out.size()) {
            out.clear();
            c.outDone = 0;
        } else if (c.outDone > kOutputHigh) {
            out.erase(0, c.outDone);
            c.outDone = 0;
        }
        if (c.waiting() > kOutputLimit) {
            m_closed.fetch_add(1, std::memory_order_relaxed);
            c.closing = true;  // answers pile up unread: it does not read at all
        }
    };

    // Clients turned away at the limit: told why, then what they sent is read until
    // they close (at most kTurnedAwayLinger), so that they see an orderly end and not
    // a reset that could take the refusal with it.
    struct TurnedAway {
        tcp::Handle fd;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<TurnedAway> turnedAway;
    auto lingerTurnedAway = [&](std::size_t firstItem) {
        const auto now = std::chrono::steady_clock::now();
        // Walked backwards so an erase leaves the lower indices, and their fds items at firstItem
        // + i, unchanged.
        for (std::size_t i = turnedAway.size(); i-- > 0;) {
            TurnedAway& t = turnedAway[i];
            bool done = now >= t.until || fds[firstItem + i].failed;
            if (!done && fds[firstItem + i].readable) {
                char drain[4096];
                const long n = tcp::receiveSome(t.fd, drain, sizeof drain);
                // Zero means the peer closed and kFailed an error. Data or would-block keeps the
                // connection lingering until its deadline.
                done = n == 0 || n == tcp::kFailed;
            }
            if (done) {
                tcp::closeHandle(t.fd);
                turnedAway.erase(turnedAway.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    };

    auto accept = [&] {
        for (;;) {
            // Zero wait drains every pending connection at once, and returns when none is left.
            tcp::Handle fd = tcp::acceptWithin(m_listenFd, std::chrono::milliseconds(0));
            if (fd == tcp::kNoHandle) {
                return;
            }
            if (static_cast<int>(clients.size()) >= m_options.maxClients) {
                // Counted before the client can see its refusal.
                m_refused.fetch_add(1, std::memory_order_release);
                const std::string refusal = socketcand::errorMessage("too many clients");
                tcp::sendSome(fd, refusal.data(), refusal.size());
                tcp::shutdownWrite(fd);
                // At most kMaxTurnedAway linger at a time. The oldest is closed at once to make
                // room.
                if (turnedAway.size() >= kMaxTurnedAway) {
                    tcp::closeHandle(turnedAway.front().fd);
                    turnedAway.erase(turnedAway.begin());
                }
                turnedAway.push_back(
                    TurnedAway{fd, std::chrono::steady_clock::now() + kTurnedAwayLinger});
                continue;
            }
            // Origins count up from 1, a distinct one per client, given to the session and to its
            // ring subscription.
            auto c = std::make_unique<Client>(fd, nextOrigin++, m_options.allowSend);
            // The greeting is the first output, sent by writeTo on the next pass.
            c->session.output() = socketcand::hiMessage();
            clients.push_back(std::move(c));
            m_clients.fetch_add(1);
        }
    };

    while (!stop.stop_requested()) {
        fds.clear();
        // Layout of fds: item 0 is the wake socket, item 1 the listener, items 2 onward the
        // clients in order, then the turned-away connections from firstTurnedAway.
        fds.push_back({m_wakeRead, true, false});
        fds.push_back({m_listenFd, true, false});
        bool anyReceiving = false;
        bool anyPending = false;
        for (const auto& c : clients) {
            // A client is not read from while its session holds unfinished messages, and is polled
            // for writing only while bytes wait.
            fds.push_back({c->fd, !c->session.waiting(), c->waiting() > 0});
            anyReceiving = anyReceiving || c->ring != nullptr;
            anyPending = anyPending || c->session.waiting();
        }
        const std::size_t firstTurnedAway = fds.size();
        for (const TurnedAway& t : turnedAway) {
            fds.push_back({t.fd, true, false});
        }
        // Frames arrive in the rings without a wake-up: look every 2 ms while anyone
        // takes them, and every 1 ms while a send waits for room in the worker's queue.
        const std::chrono::milliseconds timeout(
            anyPending        ? 1
            : anyReceiving    ? 2
            : clients.empty() ? 250
                              : std::min<std::int64_t>(250, m_options.openWithin.count() / 4 + 1));
        // Example: with openWithin of 400 ms and idle clients the wait is min(250, 101) = 101 ms,
        // so an unopened client is closed close to its deadline. A failed poll ends the loop.
        if (!tcp::pollMany(fds, timeout)) {
            break;
        }
        // Wake bytes are drained so the socket does not stay readable on the next poll.
        if (fds[0].readable) {
            char drain[64];
            while (tcp::receiveSome(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (stop.stop_requested()) {
            break;
        }
        // clients[i] matches fds[i + 2]: the client list does not change between building fds and
        // this pass.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = *clients[i];
            const tcp::PollItem& ready = fds[i + 2];
            if (ready.failed) {
                c.closing = true;
            } else if (ready.readable && !c.session.waiting()) {
                readFrom(c);  // not while earlier messages wait: they go first
            }
            if (!c.closing && c.session.waiting()) {
                c.session.resume(send);
                follow(c);
            }
            if (!c.closing) {
                writeTo(c);
            }
            // A client that has opened no channel within openWithin is closed.
            if (c.session.channel() < 0 &&
                std::chrono::steady_clock::now() - c.connectedAt > m_options.openWithin) {
                m_closed.fetch_add(1, std::memory_order_relaxed);
                c.closing = true;  // holds a place without using it
            }
            countLost(c);
        }
        lingerTurnedAway(firstTurnedAway);
        // Backwards, so erasing keeps the indices still to visit.
        for (std::size_t i = clients.size(); i-- > 0;) {
            if (clients[i]->closing) {
                // Counted before the client can see its connection end.
                m_clients.fetch_sub(1);
                stopReceiving(*clients[i]);
                tcp::closeHandle(clients[i]->fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Accepting after removals lets places just freed take new clients in the same pass.
        if (fds[1].readable) {
            accept();
        }
    }
    // On leaving, every ring is unsubscribed and every socket closed.
    for (auto& c : clients) {
        stopReceiving(*c);
        tcp::closeHandle(c->fd);
    }
    for (TurnedAway& t : turnedAway) {
        tcp::closeHandle(t.fd);
    }
    // Counters are reset so status() shows no clients once the thread has ended.
    m_clients = 0;
    m_receiving = 0;
}

}  // namespace tarvelo
