// A bare socketcand client for the server's tests: a TCP connection on loopback that
// writes what the test says and reads messages with the protocol's own decoder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "can/socketcand/socketcand_codec.h"

namespace tarvelo::testing_support {

class SocketcandTestClient {
  public:
    using Message = socketcand::Message;

    // `receiveBuffer` > 0 shrinks the socket's receive buffer (a slow client's).
    explicit SocketcandTestClient(std::uint16_t port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~SocketcandTestClient() { ::close(m_fd); }
    SocketcandTestClient(const SocketcandTestClient&) = delete;
    SocketcandTestClient& operator=(const SocketcandTestClient&) = delete;

    bool connected() const { return m_connected; }
    bool write(std::string_view text) {
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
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

  private:
    bool fill(std::chrono::steady_clock::time_point until) {
        if (m_closed) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[16384];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        std::vector<Message> out;
        m_decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), out);
        m_got.insert(m_got.end(), out.begin(), out.end());
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    socketcand::Decoder m_decoder;
    std::deque<Message> m_got;
};

}  // namespace tarvelo::testing_support
