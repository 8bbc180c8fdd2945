/*
 * Serves live CAN frames to TCP clients in the socketcand protocol. parseServeAddress fills
 * ServeOptions from the --serve text. start opens a non-blocking listener and a wake pipe and runs
 * run on its own thread, and stop wakes that thread and joins it. run owns every Client in a
 * single poll loop: it accepts connections, feeds received bytes to each client's
 * SocketcandSession and subscribes a ring from the fanout while the session wants frames. It then
 * moves ring frames into the output under a high mark and sends what the socket takes. The
 * counters are atomics, so status() can read them from another thread.
 */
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
#include <memory>
#include <vector>

#include "can/socketcand/socketcand_codec.h"
#include "core/shared_state.h"
#include "core/socketcand_session.h"

namespace tarvelo {

bool parseServeAddress(std::string_view text, ServeOptions& options, std::string& error) {
    std::string_view host = text;
    std::string_view port;
    // "[::1]:29536" gives host "::1" and port 29536, while "[::1]" alone sets only the host.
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
        // Port 0 passes. start reads the bound port back, because the system then chooses one.
        if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
            error = "--serve: bad port '" + std::string(port) + "': expected 0 to 65535";
            return false;
        }
        options.port = static_cast<std::uint16_t>(value);
    }
    if (!host.empty()) {
        // The buffer is sized for IPv6, which also holds an IPv4 address. Only numeric addresses
        // pass, and no name is looked up.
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
    Client(int socket, std::uint32_t origin, bool allowSend)
        : fd(socket), session(origin, allowSend) {}
    int fd;
    SocketcandSession session;
    std::shared_ptr<TraceRing> ring;  // while in raw mode
    // Compared with the session's count of raw-mode answers, so each new answer is seen once.
    std::uint64_t rawAnswersSeen = 0;
    // Frames are held back until this moment.
    std::chrono::steady_clock::time_point framesFrom{};
    std::size_t outDone = 0;  // of session.output(), written
    bool closing = false;
    std::uint64_t lostCounted = 0;  // of ring->dropped(), already added to the total

    // Bytes of the session output not yet sent.
    std::size_t waiting() { return session.output().size() - outDone; }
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

socketcand::Frame wireFrame(const trace::TraceFrame& f) {
    socketcand::Frame w;
    w.id = f.id;
    w.extended = f.has(trace::kExtended);
    w.remote = f.has(trace::kRemote);
    w.error = f.has(trace::kError);
    // Remote frames carry no data, and a length above 8 is cut to 8. All eight data bytes are
    // copied regardless of the length.
    w.length = w.remote ? 0 : std::min<std::uint8_t>(f.length, 8);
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
    // Stopping first closes the old listener and thread, so a second start replaces the first.
    // maxClients is clamped to the range 1 to kMostClients.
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
    // Numeric host and service flags mean getaddrinfo does no name lookup.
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
    // SO_REUSEADDR lets a restart bind the port again while old connections linger. Any failure
    // closes the listener and reports errno.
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
    // The pipe is non-blocking, so the drain loop in run ends and the write in stop never blocks.
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot serve: ") + std::strerror(errno);
        closeFd(m_listenFd);
        return false;
    }
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    m_serving = true;
    // The thread starts only after every descriptor it polls is set.
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void SocketcandServer::stop() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        // One byte makes a 250 ms poll return at once. The join comes before closing, so the
        // thread never polls a closed descriptor. A second call finds no thread, and closeFd skips
        // -1.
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
    // Each client gets the next origin, which the session and the fanout subscription both
    // receive.
    std::uint32_t nextOrigin = 1;
    char buffer[4096];

    // The total moves while a client runs and keeps its losses when it leaves.
    auto countLost = [&](Client& c) {
        // Only the growth since the last count is added, so calling this on every pass never
        // counts a drop twice.
        const std::uint64_t now = c.ring ? c.ring->dropped() : 0;
        if (now > c.lostCounted) {
            m_lost.fetch_add(now - c.lostCounted, std::memory_order_relaxed);
            c.lostCounted = now;
        }
    };

    auto stopReceiving = [&](Client& c) {
        countLost(c);
        // Reset after the last count, so a later ring's drops are counted from zero.
        c.lostCounted = 0;
        if (c.ring) {
            m_fanout.unsubscribe(c.ring);
            c.ring.reset();
            m_receiving.fetch_sub(1);
        }
    };

    const SocketcandSession::SendFrame send = [this](const RemoteSends::Entry& entry) {
        // A full queue returns false to the session, which then waits and is resumed by the loop.
        if (!m_sends.push(entry)) {
            return false;
        }
        m_fromClients.fetch_add(1, std::memory_order_relaxed);
        g_workerWake.notify();
        return true;
    };

    // Takes up what the session now asks for: frames from its ring, or none.
    auto follow = [&](Client& c) {
        if (c.session.wantsFrames() && !c.ring) {
            c.ring = m_fanout.subscribe(kClientRingFrames, c.session.origin());
            m_receiving.fetch_add(1);
        } else if (!c.session.wantsFrames()) {
            stopReceiving(c);
        }
        if (c.session.rawModeAnswers() != c.rawAnswersSeen) {
            c.rawAnswersSeen = c.session.rawModeAnswers();
            // Frames are held back for kQuietAfterRawMode after the answer.
            c.framesFrom = std::chrono::steady_clock::now() + kQuietAfterRawMode;
        }
    };

    auto readFrom = [&](Client& c) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        // A return of 0 means the peer closed. EAGAIN and EINTR leave the client open with nothing
        // read.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            c.closing = true;
            return;
        }
        if (n < 0) {
            return;
        }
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
            // The output is filled only while less than kOutputHigh waits unsent, so a slow reader
            // gets drops in its ring rather than an unbounded buffer.
            while (c.waiting() < kOutputHigh) {
                const std::size_t n = c.ring->pop(batch.data(), batch.size());
                if (n == 0) {
                    break;
                }
                // A fully sent buffer is emptied before appending, so it does not keep growing
                // from old bytes.
                if (c.outDone > 0 && c.outDone == out.size()) {
                    out.clear();
                    c.outDone = 0;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    const trace::TraceFrame& f = batch[i];
                    // Only the session's channel is sent, and CAN FD frames are skipped.
                    if (f.channel == c.session.channel() && !f.has(trace::kFd)) {
                        socketcand::appendFrameMessage(wireFrame(f), out);
                    }
                }
            }
        }
        while (c.waiting() > 0) {
            const ssize_t n =
                ::send(c.fd, out.data() + c.outDone, c.waiting(), MSG_NOSIGNAL | MSG_DONTWAIT);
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

    auto accept = [&] {
        for (;;) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            // A refused client gets one error message if the socket takes it, and is then closed.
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
            auto c = std::make_unique<Client>(fd, nextOrigin++, m_options.allowSend);
            // The greeting is the first output a client gets.
            c->session.output() = socketcand::hiMessage();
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
            // A session with messages waiting stops asking for input, so unread bytes stay with
            // the kernel until it catches up.
            short events = c->session.waiting() ? 0 : POLLIN;
            if (c->waiting() > 0) {
                events |= POLLOUT;
            }
            fds.push_back({c->fd, events, 0});
            anyReceiving = anyReceiving || c->ring != nullptr;
            anyPending = anyPending || c->session.waiting();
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
            // fds holds the wake pipe and the listener first, so client i is at i + 2. Clients are
            // added only after this loop, which keeps the indices aligned.
            const short revents = fds[i + 2].revents;
            if (revents & (POLLERR | POLLNVAL)) {
                c.closing = true;
            } else if ((revents & (POLLIN | POLLHUP)) && !c.session.waiting()) {
                readFrom(c);  // not while earlier messages wait: they go first
            }
            if (!c.closing && c.session.waiting()) {
                c.session.resume(send);
                follow(c);
            }
            if (!c.closing) {
                writeTo(c);
            }
            countLost(c);
        }
        // Removal goes backwards, so erasing an element does not skip the next one.
        for (std::size_t i = clients.size(); i-- > 0;) {
            if (clients[i]->closing) {
                stopReceiving(*clients[i]);
                closeFd(clients[i]->fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
                m_clients.fetch_sub(1);
            }
        }
        // New clients are appended after the removal and get their first poll on the next pass.
        if (fds[1].revents & POLLIN) {
            accept();
        }
    }
    for (auto& c : clients) {
        stopReceiving(*c);
        closeFd(c->fd);
    }
    // The counters are reset after the rings are released, so status() shows no clients once run
    // returns.
    m_clients = 0;
    m_receiving = 0;
}

}  // namespace tarvelo
