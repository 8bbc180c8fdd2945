#include "core/socketcand_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "can/socketcand/socketcand_codec.h"
#include "core/shared_state.h"

namespace tarvelo {

using socketcand::Message;

bool parseServeAddress(std::string_view text, ServeOptions& options, std::string& error) {
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos ||
            (close + 1 < text.size() && text[close + 1] != ':')) {
            error = "--serve: bad address '" + std::string(text) + "': expected [IPV6]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = close + 1 < text.size() ? text.substr(close + 2) : std::string_view{};
        if (close + 1 < text.size() && port.empty()) {
            error = "--serve: missing port after '" + std::string(text) + "'";
            return false;
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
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
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
            error = "--serve: bad port '" + std::string(port) + "': expected 0 to 65535";
            return false;
        }
        options.port = static_cast<std::uint16_t>(value);
    }
    if (!host.empty()) {
        in6_addr scratch{};
        const std::string h(host);
        if (inet_pton(AF_INET, h.c_str(), &scratch) != 1 &&
            inet_pton(AF_INET6, h.c_str(), &scratch) != 1) {
            error = "--serve: bad address '" + h + "': expected a numeric IPv4 or IPv6 address";
            return false;
        }
        options.address = h;
    }
    return true;
}

struct SocketcandServer::Client {
    int fd = -1;
    std::uint32_t origin = 0;
    socketcand::Decoder decoder{SocketcandServer::kMaxMessage};
    std::uint64_t malformedSeen = 0;
    int channel = -1;                 // the opened bus
    std::shared_ptr<TraceRing> ring;  // while in raw mode
    std::chrono::steady_clock::time_point framesFrom{};
    std::string out;  // waiting to be written
    std::size_t outDone = 0;
    // Messages read but not yet acted on: a send waits here while the worker's queue
    // is full, and the client is not read again until they are done.
    std::deque<Message> pending;
    bool closing = false;
    std::uint64_t lostCounted = 0;  // of ring->dropped(), already added to the total

    std::size_t waiting() const { return out.size() - outDone; }
    void say(const std::string& text) {
        if (outDone > 0 && outDone == out.size()) {
            out.clear();
            outDone = 0;
        }
        out += text;
    }
};

namespace {

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int channelOfBus(std::string_view bus) {
    if (bus == "can0") {
        return 0;
    }
    if (bus == "can1") {
        return 1;
    }
    return -1;
}

socketcand::Frame wireFrame(const trace::TraceFrame& f) {
    socketcand::Frame w;
    w.id = f.id;
    w.extended = f.has(trace::kExtended);
    w.remote = f.has(trace::kRemote);
    w.error = f.has(trace::kError);
    w.length = w.remote ? 0 : std::min<std::uint8_t>(f.length, 8);
    std::copy_n(f.data.begin(), 8, w.data.begin());
    w.timeUs = f.timeNs / 1000;
    return w;
}

CanFrameRecord recordOf(const socketcand::Frame& f) {
    CanFrameRecord r{};
    r.id = f.id;
    r.externFlag = f.extended ? 1 : 0;
    r.remoteFlag = f.remote ? 1 : 0;
    r.dataLen = f.length;
    std::copy_n(f.data.begin(), 8, r.data);
    return r;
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
    m_options.maxClients = std::clamp(options.maxClients, 1, ServeOptions::kMostClients);
    const std::string where =
        (options.address.find(':') != std::string::npos ? "[" + options.address + "]"
                                                        : options.address) +
        ":" + std::to_string(options.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(options.port);
    if (const int rc = ::getaddrinfo(options.address.c_str(), service.c_str(), &hints, &found);
        rc != 0 || !found) {
        error = "cannot serve on " + where + ": " + ::gai_strerror(rc);
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> info(found, ::freeaddrinfo);
    m_listenFd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (m_listenFd < 0 ||
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(m_listenFd, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(m_listenFd, 16) != 0 || !setNonBlocking(m_listenFd)) {
        error = "cannot serve on " + where + ": " + std::strerror(errno);
        closeFd(m_listenFd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_boundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot serve: ") + std::strerror(errno);
        closeFd(m_listenFd);
        return false;
    }
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    m_serving = true;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void SocketcandServer::stop() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite, &byte, 1);
        m_thread.join();
    }
    closeFd(m_listenFd);
    closeFd(m_wakeRead);
    closeFd(m_wakeWrite);
    m_serving = false;
}

std::string SocketcandServer::listeningOn() const {
    const std::string& a = m_options.address;
    return (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" +
           std::to_string(m_boundPort.load());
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
    return s;
}

void SocketcandServer::run(std::stop_token stop) {
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<pollfd> fds;
    std::vector<trace::TraceFrame> batch(512);
    std::vector<Message> messages;
    std::uint32_t nextOrigin = 1;
    char buffer[4096];

    // The total moves while a client runs and keeps its losses when it leaves.
    auto countLost = [&](Client& c) {
        const std::uint64_t now = c.ring ? c.ring->dropped() : 0;
        if (now > c.lostCounted) {
            m_lost.fetch_add(now - c.lostCounted, std::memory_order_relaxed);
            c.lostCounted = now;
        }
    };

    auto stopReceiving = [&](Client& c) {
        countLost(c);
        c.lostCounted = 0;
        if (c.ring) {
            m_fanout.unsubscribe(c.ring);
            c.ring.reset();
            m_receiving.fetch_sub(1);
        }
    };

    // Acts on one message; false when it must wait (a send the worker has no room for).
    auto handle = [&](Client& c, const Message& m) -> bool {
        switch (m.kind) {
            case Message::Kind::Open:
                if (c.channel >= 0) {
                    c.say(socketcand::errorMessage("a bus is open already"));
                } else if (const int channel = channelOfBus(m.text); channel < 0) {
                    c.say(socketcand::errorMessage("could not open bus " + m.text +
                                                   ": this server has can0 (CAN1) and can1 "
                                                   "(CAN2)"));
                } else {
                    c.channel = channel;
                    c.say(socketcand::okMessage());
                }
                return true;
            case Message::Kind::RawMode:
                if (c.channel < 0) {
                    c.say(socketcand::errorMessage("open a bus first"));
                } else {
                    if (!c.ring) {
                        c.ring = m_fanout.subscribe(kClientRingFrames, c.origin);
                        m_receiving.fetch_add(1);
                    }
                    c.framesFrom = std::chrono::steady_clock::now() + kQuietAfterRawMode;
                    c.say(socketcand::okMessage());
                }
                return true;
            case Message::Kind::Echo:
                c.say(socketcand::echoMessage());
                return true;
            case Message::Kind::Send: {
                if (c.channel < 0) {
                    c.say(socketcand::errorMessage("open a bus first"));
                } else if (!m_options.allowSend) {
                    c.say(socketcand::errorMessage(
                        "sending is off on this server (Tarvelo --serve-allow-send)"));
                } else if (m.frame.error) {
                    c.say(socketcand::errorMessage("error frames cannot be sent"));
                } else if (!m_sends.push({c.channel, recordOf(m.frame), c.origin})) {
                    return false;
                } else {
                    m_fromClients.fetch_add(1, std::memory_order_relaxed);
                    g_workerWake.notify();
                }
                return true;
            }
            case Message::Kind::Other: {
                const std::size_t from = std::min(m.text.find_first_not_of(' '), m.text.size());
                const std::string word = m.text.substr(from, m.text.find(' ', from) - from);
                if (word == "bcmmode") {
                    stopReceiving(c);  // the mode after "open": no frames unasked
                    c.say(socketcand::okMessage());
                } else {
                    c.say(socketcand::errorMessage("unknown command " + word.substr(0, 16)));
                }
                return true;
            }
            default:  // "hi", "ok", "error", "frame": a server's words
                c.say(socketcand::errorMessage("unexpected message from a client"));
                return true;
        }
    };

    auto drainPending = [&](Client& c) {
        while (!c.pending.empty()) {
            if (!handle(c, c.pending.front())) {
                return;
            }
            c.pending.pop_front();
        }
    };

    auto readFrom = [&](Client& c) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            c.closing = true;
            return;
        }
        if (n < 0) {
            return;
        }
        messages.clear();
        c.decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), messages);
        if (c.decoder.overlong() > 0 || c.decoder.inOverlong()) {
            m_closed.fetch_add(1, std::memory_order_relaxed);
            c.closing = true;
            return;
        }
        const std::uint64_t malformed = c.decoder.dropped();
        for (; c.malformedSeen < malformed; ++c.malformedSeen) {
            c.say(socketcand::errorMessage("could not parse the message"));
        }
        c.pending.insert(c.pending.end(), messages.begin(), messages.end());
        drainPending(c);
    };

    auto writeTo = [&](Client& c) {
        // Frames into the output while the client keeps up with them.
        const auto now = std::chrono::steady_clock::now();
        if (c.ring && now >= c.framesFrom) {
            while (c.waiting() < kOutputHigh) {
                const std::size_t n = c.ring->pop(batch.data(), batch.size());
                if (n == 0) {
                    break;
                }
                if (c.outDone > 0 && c.outDone == c.out.size()) {
                    c.out.clear();
                    c.outDone = 0;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    const trace::TraceFrame& f = batch[i];
                    if (f.channel == c.channel && !f.has(trace::kFd)) {
                        socketcand::appendFrameMessage(wireFrame(f), c.out);
                    }
                }
            }
        }
        while (c.waiting() > 0) {
            const ssize_t n =
                ::send(c.fd, c.out.data() + c.outDone, c.waiting(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.outDone += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                break;
            }
            c.closing = true;
            return;
        }
        if (c.outDone == c.out.size()) {
            c.out.clear();
            c.outDone = 0;
        } else if (c.outDone > kOutputHigh) {
            c.out.erase(0, c.outDone);
            c.outDone = 0;
        }
        if (c.waiting() > kOutputLimit) {
            m_closed.fetch_add(1, std::memory_order_relaxed);
            c.closing = true;  // answers pile up unread: it does not read at all
        }
    };

    auto accept = [&] {
        for (;;) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            if (static_cast<int>(clients.size()) >= m_options.maxClients) {
                const std::string refusal = socketcand::errorMessage("too many clients");
                [[maybe_unused]] const ssize_t n =
                    ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close(fd);
                m_refused.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Client>();
            c->fd = fd;
            c->origin = nextOrigin++;
            c->say(socketcand::hiMessage());
            clients.push_back(std::move(c));
            m_clients.fetch_add(1);
        }
    };

    while (!stop.stop_requested()) {
        fds.clear();
        fds.push_back({m_wakeRead, POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        bool anyReceiving = false;
        bool anyPending = false;
        for (const auto& c : clients) {
            short events = c->pending.empty() ? POLLIN : 0;
            if (c->waiting() > 0) {
                events |= POLLOUT;
            }
            fds.push_back({c->fd, events, 0});
            anyReceiving = anyReceiving || c->ring != nullptr;
            anyPending = anyPending || !c->pending.empty();
        }
        // Frames arrive in the rings without a wake-up: look every 2 ms while anyone
        // takes them, and every 1 ms while a send waits for room in the worker's queue.
        const int timeout = anyPending ? 1 : anyReceiving ? 2 : 250;
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (stop.stop_requested()) {
            break;
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = *clients[i];
            const short revents = fds[i + 2].revents;
            if (revents & (POLLERR | POLLNVAL)) {
                c.closing = true;
            } else if ((revents & (POLLIN | POLLHUP)) && c.pending.empty()) {
                readFrom(c);  // not while earlier messages wait: they go first
            }
            if (!c.closing && !c.pending.empty()) {
                drainPending(c);
            }
            if (!c.closing) {
                writeTo(c);
            }
            countLost(c);
        }
        for (std::size_t i = clients.size(); i-- > 0;) {
            if (clients[i]->closing) {
                stopReceiving(*clients[i]);
                closeFd(clients[i]->fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
                m_clients.fetch_sub(1);
            }
        }
        if (fds[1].revents & POLLIN) {
            accept();
        }
    }
    for (auto& c : clients) {
        stopReceiving(*c);
        closeFd(c->fd);
    }
    m_clients = 0;
    m_receiving = 0;
}

}  // namespace tarvelo
