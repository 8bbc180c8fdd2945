// A bare socketcand client for the server's tests: a TCP connection on loopback that
// writes what the test says and reads messages with the protocol's own decoder.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/net/tcp.h"
#include "can/socketcand/socketcand_codec.h"

namespace tarvelo::testing_support {

class SocketcandTestClient {
  public:
    using Message = socketcand::Message;

    // `receiveBuffer` > 0 caps the socket's receive buffer (a slow client's).
    explicit SocketcandTestClient(std::uint16_t port, int receiveBuffer = 0,
                                  const std::string& host = "127.0.0.1") {
        m_fd = tcp::connectTo(host, port, std::chrono::seconds(10)).handle;
        if (receiveBuffer > 0 && m_fd != tcp::kNoHandle) {
#ifdef _WIN32
            ::setsockopt(static_cast<SOCKET>(m_fd), SOL_SOCKET, SO_RCVBUF,
                         reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
#else
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
#endif
        }
    }
    ~SocketcandTestClient() {
        tcp::closeHandle(m_fd);
    }
    SocketcandTestClient(const SocketcandTestClient&) = delete;
    SocketcandTestClient& operator=(const SocketcandTestClient&) = delete;

    bool connected() const {
        return m_fd != tcp::kNoHandle;
    }
    // Everything, waiting for room as long as the server reads.
    bool write(std::string_view text) {
        for (std::size_t done = 0; done < text.size();) {
            const long n = tcp::sendSome(m_fd, text.data() + done, text.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == tcp::kFailed || !tcp::waitWritable(m_fd, std::chrono::seconds(10))) {
                return false;
            }
        }
        return true;
    }

    // The next message, or nothing once `wait` passed or the server closed.
    std::optional<Message> next(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (m_got.empty()) {
            if (!fill(until)) {
                return std::nullopt;
            }
        }
        Message m = std::move(m_got.front());
        m_got.pop_front();
        return m;
    }

    // The next message's kind and text, as "ok", "error TEXT", "frame", "echo".
    std::string nextWord(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const auto m = next(wait);
        if (!m) {
            return "(nothing)";
        }
        switch (m->kind) {
            case Message::Kind::Hi:
                return "hi";
            case Message::Kind::Ok:
                return "ok";
            case Message::Kind::Error:
                return "error " + m->text;
            case Message::Kind::Echo:
                return "echo";
            case Message::Kind::Frame:
                return "frame";
            default:
                return "other " + m->text;
        }
    }

    // Greeting, "open BUS", "rawmode": true when each was answered as it should be.
    bool receiveFrom(const std::string& bus) {
        return nextWord() == "hi" && write("< open " + bus + " >") && nextWord() == "ok" &&
               write("< rawmode >") && nextWord() == "ok";
    }

    // True when the server closes the connection within `wait` (messages before the
    // end are read and thrown away).
    bool closedByServer(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (fill(until)) {
            m_got.clear();
        }
        return m_closed;
    }

    // The connection ended with a reset rather than the server's orderly close.
    bool reset() const {
        return m_reset;
    }

  private:
    bool fill(std::chrono::steady_clock::time_point until) {
        if (m_closed) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !tcp::waitReadable(m_fd, left)) {
            return false;
        }
        char buffer[16384];
        const long n = tcp::receiveSome(m_fd, buffer, sizeof buffer);
        if (n == tcp::kWouldBlock) {
            return true;
        }
        if (n <= 0) {
            m_closed = true;
            m_reset = n != 0;
            return false;
        }
        std::vector<Message> out;
        m_decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), out);
        m_got.insert(m_got.end(), out.begin(), out.end());
        return true;
    }

    tcp::Handle m_fd = tcp::kNoHandle;
    bool m_closed = false;
    bool m_reset = false;
    socketcand::Decoder m_decoder;
    std::deque<Message> m_got;
};

}  // namespace tarvelo::testing_support
